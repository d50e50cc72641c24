#include "listen/morse_viterbi.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "listen/morse_code.hpp"

namespace cw::listen {

namespace {

constexpr float kNone = -std::numeric_limits<float>::infinity();

// How far an element or gap may stray from its nominal length: the
// penalty's standard deviation, as a share of the nominal length, or the
// keying's own where it strays further (jitter of a fifth of a unit:
// judged by a narrower spread, a character whose lengths strayed so stood
// out surely from the one keyed).
constexpr double kSpread = 0.15;

// The lengths an element or a gap within a character may take [units]: a
// dot from under half a unit (a dot shortened by noise at its edges) to 2;
// a dash up to 4.6; a gap within a character the same as a dot.
constexpr double kShortestDotUnits = 0.45;
// How far below its length, in the keying's own standard deviations, a dot
// or a gap within a character may be where that was measured.
constexpr double kStrayDeviations = 3;
constexpr double kLongestDotUnits = 2.0;
constexpr double kLongestDashUnits = 4.6;
// Where weight shortens the gaps within a character below the shortest
// gap's length, they may be as short as this share of their own.
constexpr double kShortestWeighedGapShare = 0.8;
// A dash may be as short, and a gap between characters, as this share of
// the way from a dot (a gap within a character) to it: into the longest
// dots' (gaps within a character's) lengths, so that between the two the
// penalties of their lengths choose, not a bound. A bound chose by the
// length as measured, and a strong signal's lengths are measured to the
// step: a dash shortened by jitter to 2.1 units, a step over the bound,
// became a dot at +10 dB and more, while weaker signals' penalties kept it
// a dash. Below its own length a dash strays by a share of the length
// between a dot's and its own (their geometric mean), so that the two
// choose at 1.73 units: half-way (2) where jitter moves every edge by a
// share of a unit, 1.5 where every length strays by a share of its own.
// A character's rivals in its margins may be keyed so too.
constexpr double kOverlapShare = 0.25;
// The longest gap between characters [gap units], where a word gap begins:
// between a character gap (3) and a word gap (7), nearer the character gap
// because jitter and noise shorten a word gap more often than they
// lengthen a character gap this much.
constexpr double kLongestCharacterGapUnits = 5.0;
// How far a character's marks may lie from where they were heard, for its
// margins [units]: under a unit, so that a fit never takes in a neighbour's
// dot.
constexpr double kFitSlackUnits = 0.7;

// What a character keyed out of time costs before the evidence [log
// likelihood]: a dropout, a click or a fade inside it, which can make one
// character's marks pass for another's at any strength. Its rival to the
// character heard explains the marks as they are, whatever the length of
// its worst element or gap, so that a character is sure only where that
// length's penalty is this much less than the margin asked for. Slow key
// edges and fast keying stretch every element a little, a dropout one a
// lot: hence the worst one, not their sum.
constexpr double kUntimedCost = 14.0;
// The standard deviation of a length rounded to whole steps [steps]: the
// error of each of its two edges, even over a step, is 1/sqrt(12) of one.
constexpr double kStepRounding = 0.408;
// How much less a character's best fit may score than marks fitted freely to
// its steps, before its margin is worth less [log likelihood]: noise alone
// leaves up to about 15 unexplained on weak recordings (-12 to -8 dB, 12 to
// 30 WPM), a 150 ms dropout in a dash at +10 dB over 170. Beyond, every unit
// unexplained takes this many off the margin.
constexpr double kUnexplainedSlack = 20;
constexpr double kUnexplainedWeight = 4;

// What a character and a word gap cost before the evidence: characters that
// noise alone would make up must be paid for, and a word breaks off only
// where the pause says so.
constexpr float kCharacterCost = 2.0f;
constexpr float kWordGapCost = 3.0f;

// Where the best score of a root predecessor came from.
enum class Start : std::uint8_t { anywhere, character_gap, word_gap };

// The best score and the length it came with, of the choices `scores(d)` for
// lengths d in [min, max].
template <typename Score>
std::pair<float, int> best_length(int min, int max, Score scores) {
  float best = kNone;
  int best_d = 0;
  for (int d = min; d <= max; ++d) {
    const float score = scores(d);
    if (score > best) {
      best = score;
      best_d = d;
    }
  }
  return {best, best_d};
}

}  // namespace

// The rivals of a reading, by how much less likely each is than it [log
// likelihood]: the least of those is its margin, and all of them together,
// each weighed by its likelihood, give the probability that the reading is
// wrong (a posterior with the reading and its rivals alike likely before
// the evidence; the calibration in docs/benchmarks.md finds it holds).
class MorseViterbi::Rivals {
 public:
  void add(double behind) {
    margin_ = std::min(margin_, behind);
    // The log of the sum of the rivals' likelihoods against the reading's,
    // kept without overflow: digital silence gives ratios past 1e40.
    const double x = -behind;
    if (x > largest_) {
      sum_ = sum_ * std::exp(largest_ - x) + 1;
      largest_ = x;
    } else {
      sum_ += x == largest_ ? 1 : std::exp(x - largest_);
    }
  }
  MorseViterbi::Judged judged() const {
    if (sum_ == 0) return {margin_, 0};
    const double log_odds = largest_ + std::log(sum_);
    return {margin_, 1 / (1 + std::exp(-log_odds))};
  }

 private:
  double margin_ = std::numeric_limits<double>::infinity();
  double largest_ = -std::numeric_limits<double>::infinity();
  double sum_ = 0;
};

MorseViterbi::MorseViterbi(std::string_view alphabet, double steps_per_unit,
                           double gap_steps_per_unit)
    : MorseViterbi(alphabet, Timing::machine(steps_per_unit, gap_steps_per_unit)) {}

MorseViterbi::MorseViterbi(std::string_view alphabet, const Timing& timing)
    : alphabet_(alphabet),
      steps_per_unit_(timing.unit()),
      spread_(std::max(kSpread, timing.spread)),
      jitter_measured_(timing.spread > 0) {
  // Each length's bounds lie where machine keying puts them, moved with
  // the lengths measured: a dot up to half-way to a dash, a dash and a gap
  // within a character as far beyond their own length as in machine
  // keying, a character gap up to half-way to a word gap's.
  const double u = timing.unit();
  auto steps = [](double s) { return std::max(1, static_cast<int>(std::lround(s))); };
  // Where the keying's own spread was measured, a dot and a gap within a
  // character as short as it strays to (three standard deviations, the
  // rounding of their edges to the step counted in): 25 % jitter leaves a
  // dot under half a unit in most frames, and a mark that no reading
  // explains makes its character unsure however strong.
  const double strays =
      jitter_measured_ ? kStrayDeviations * std::hypot(spread_, kStepRounding / u) * u
                       : 0;
  dot_ = {steps(std::min(kShortestDotUnits * timing.dot, timing.dot - strays)),
          steps((timing.dot + timing.dash) / 2), timing.dot};
  dash_ = {dot_.max + 1, steps(timing.dash + (kLongestDashUnits - kDashUnits) * u),
           timing.dash};
  dash_reach_ = {steps(timing.dot + kOverlapShare * (timing.dash - timing.dot)),
                 dash_.max, timing.dash, std::sqrt(timing.dot * timing.dash)};
  // A gap within a character no shorter than a machine's shortest, even
  // where weight shortens them all: a dip inside a dash would pass for one.
  element_gap_ = {steps(std::min({kShortestDotUnits * u,
                                  kShortestWeighedGapShare * timing.element_gap,
                                  timing.element_gap - strays})),
                  steps(timing.element_gap + (kLongestDotUnits - kElementGapUnits) * u),
                  timing.element_gap};
  const double reach = (kLongestCharacterGapUnits - kCharacterGapUnits) /
                       (kWordGapUnits - kCharacterGapUnits);
  character_gap_ = {
      steps(timing.element_gap +
            kOverlapShare * (timing.character_gap - timing.element_gap)),
      steps(timing.character_gap + reach * (timing.word_gap - timing.character_gap)),
      timing.character_gap, std::sqrt(timing.element_gap * timing.character_gap)};
  word_gap_min_ = character_gap_.max + 1;
  // A dash strays as far as the keying's dashes were measured to, and never
  // less than a dot: jitter measured so lets a dash stray by a share of a
  // unit, not of its own length, and a dot stretched by it to 1.5 units
  // stands surely apart from a dash. Below its length no further than the
  // geometric mean above allows, as where it was not measured.
  // So too a gap between characters, against a gap within one.
  const double least = spread_ * u;
  const auto measured = [&](Range& range, double share, double shorter) {
    range.deviation = std::max(least, share * range.nominal);
    range.deviation_below = std::max(
        least, std::min(range.deviation, spread_ * std::sqrt(shorter * range.nominal)));
  };
  if (jitter_measured_ && timing.dash_spread > 0) {
    measured(dash_, timing.dash_spread, timing.dot);
    measured(dash_reach_, timing.dash_spread, timing.dot);
  }
  if (jitter_measured_ && timing.character_gap_spread > 0)
    measured(character_gap_, timing.character_gap_spread, timing.element_gap);
  for (Range* range : {&dot_, &dash_, &dash_reach_, &element_gap_, &character_gap_})
    tabulate(*range);

  nodes_.push_back({-1, false, 0, false});
  for (char c : alphabet) {
    int node = 0;
    for (char element : morse_pattern(c)) {
      const bool dash = element == '-';
      int child = -1;
      for (int n = 1; n < static_cast<int>(nodes_.size()); ++n) {
        if (nodes_[n].parent == node && nodes_[n].dash == dash) child = n;
      }
      if (child < 0) {
        nodes_[node].has_children = true;
        child = static_cast<int>(nodes_.size());
        nodes_.push_back({node, dash, 0, false});
      }
      node = child;
    }
    nodes_[node].character = c;
  }
  character_node_.assign(256, 0);
  for (int n = 1; n < static_cast<int>(nodes_.size()); ++n) {
    if (nodes_[n].has_children) parent_nodes_.push_back(n);
    if (nodes_[n].character == 0) continue;
    character_node_[static_cast<unsigned char>(nodes_[n].character)] = n;
    character_nodes_.push_back(n);
  }

  const auto is_character = [&](std::string_view pattern) {
    return std::any_of(alphabet.begin(), alphabet.end(),
                       [&](char c) { return morse_pattern(c) == pattern; });
  };
  const auto add = [&](std::vector<std::string>& parts, std::string_view part) {
    if (!is_character(part) && std::find(parts.begin(), parts.end(), part) == parts.end())
      parts.emplace_back(part);
  };
  std::vector<std::string> heads;
  for (char c : alphabet) {
    const std::string_view pattern = morse_pattern(c);
    for (std::size_t length = 1; length < pattern.size(); ++length) {
      add(heads, pattern.substr(0, length));
      add(tails_, pattern.substr(pattern.size() - length));
    }
  }
  // A head is a start of a character's pattern: a node of the tree.
  for (const std::string& head : heads) {
    int node = 0;
    for (char element : head) {
      const auto child = std::find_if(
          nodes_.begin() + 1, nodes_.end(),
          [&](const Node& n) { return n.parent == node && n.dash == (element == '-'); });
      node = static_cast<int>(child - nodes_.begin());
    }
    head_nodes_.push_back(node);
  }
}

double MorseViterbi::penalty(const Range& range, int steps) const {
  if (range.deviation > 0) {
    const double off = (steps - range.nominal) /
                       (steps < range.nominal ? range.deviation_below : range.deviation);
    return -0.5 * off * off;
  }
  // Jitter moves an edge by a share of a unit, whatever the weight has made
  // of the length: a gap that weight shortens strays as far as a dot.
  const double scale =
      steps < range.nominal && range.below > 0 ? range.below : range.nominal;
  const double off =
      (steps - range.nominal) / (spread_ * std::max(scale, steps_per_unit_));
  return -0.5 * off * off;
}

void MorseViterbi::tabulate(Range& range) const {
  range.penalties.resize(static_cast<std::size_t>(range.max) + 1);
  for (int steps = 0; steps <= range.max; ++steps)
    range.penalties[steps] = penalty(range, steps);
}

// Per step t (0 to the stretch's steps) and, for marks and gaps, per node of
// the pattern tree: the best score of a path ending there, and how long its
// last mark or gap was (or which node it came from).
struct MorseViterbi::Trellis {
  Trellis(int steps, int nodes)
      : steps(steps),
        nodes(nodes),
        mark(size(), kNone),
        gap(size(), kNone),
        mark_steps(size(), 0),
        gap_steps(size(), 0),
        character_end(steps + 1, kNone),
        character_gap(steps + 1, kNone),
        word_gap(steps + 1, kNone),
        character_gap_steps(steps + 1, 0),
        character_gap_node(steps + 1, -1),
        word_gap_node(steps + 1, -1),
        start(steps + 1, 0.0f),
        start_from(steps + 1, Start::anywhere) {}
  std::size_t size() const { return static_cast<std::size_t>(steps + 1) * nodes; }
  std::size_t at(int t, int n) const { return static_cast<std::size_t>(t) * nodes + n; }

  int steps;
  int nodes;
  // A mark of the node's element ending at t; a gap within a character
  // after the node's element ending at t.
  std::vector<float> mark, gap;
  std::vector<std::uint16_t> mark_steps, gap_steps;
  // The best of the marks ending at t that end a character.
  std::vector<float> character_end;
  // A character's gap, or a word gap, ending at t, after the character of
  // the node given.
  std::vector<float> character_gap, word_gap;
  std::vector<std::uint16_t> character_gap_steps;
  std::vector<std::int16_t> character_gap_node, word_gap_node;
  // What a character may start after at t, and where that came from.
  std::vector<float> start;
  std::vector<Start> start_from;
};

MorseViterbi::Marks MorseViterbi::marks(const MarkEvidence& evidence) const {
  Marks m;
  m.steps_ = evidence.steps();
  m.longest_ = dash_.max;
  m.values_.assign(static_cast<std::size_t>(m.steps_ + 1) * (m.longest_ + 1), 0.0);
  for (int t = 1; t <= m.steps_; ++t) {
    double* ending = m.values_.data() + static_cast<std::size_t>(t) * (m.longest_ + 1);
    for (int d = 1; d <= std::min(m.longest_, t); ++d)
      ending[d] = evidence.mark(t - d, t);
  }
  return m;
}

MorseViterbi::Text MorseViterbi::decode(const MarkEvidence& evidence, bool word_gaps,
                                        double character_bonus) const {
  return decode(marks(evidence), word_gaps, character_bonus);
}

MorseViterbi::Text MorseViterbi::decode(const Marks& marks, bool word_gaps,
                                        double character_bonus) const {
  Trellis trellis(marks.steps(), static_cast<int>(nodes_.size()));
  forward(marks, word_gaps, static_cast<float>(kCharacterCost - character_bonus),
          trellis);
  return trace_back(trellis);
}

void MorseViterbi::forward(const Marks& all_marks, bool word_gaps, float character_cost,
                           Trellis& tr) const {
  const int nodes = tr.nodes;
  for (int t = 1; t <= tr.steps; ++t) {
    // The evidence of every mark ending at t, by its length.
    const double* marks = all_marks.ending(t);
    // Marks ending at t. A path that cannot reach a step scores kNone
    // there, and kNone plus any evidence stays kNone: never the best.
    for (int n = 1; n < nodes; ++n) {
      const Range& range = nodes_[n].dash ? dash_reach_ : dot_;
      const int parent = nodes_[n].parent;
      // What the mark follows: the start of a character at the tree's
      // root, else a gap after its parent's element.
      const float* before = parent == 0 ? tr.start.data() : tr.gap.data() + parent;
      const std::size_t stride = parent == 0 ? 1 : static_cast<std::size_t>(nodes);
      const auto [best, d] = best_length(range.min, std::min(range.max, t), [&](int d) {
        return static_cast<float>(before[(t - d) * stride] + marks[d] +
                                  range.penalties[d]);
      });
      tr.mark[tr.at(t, n)] = best;
      tr.mark_steps[tr.at(t, n)] = static_cast<std::uint16_t>(d);
    }
    for (const int n : character_nodes_)
      tr.character_end[t] = std::max(tr.character_end[t], tr.mark[tr.at(t, n)]);
    // Gaps within a character ending at t.
    for (const int n : parent_nodes_) {
      const auto [best, d] =
          best_length(element_gap_.min, std::min(element_gap_.max, t), [&](int d) {
            return static_cast<float>(tr.mark[tr.at(t - d, n)] +
                                      element_gap_.penalties[d]);
          });
      tr.gap[tr.at(t, n)] = best;
      tr.gap_steps[tr.at(t, n)] = static_cast<std::uint16_t>(d);
    }
    // Gaps after a character ending at t: the best length after the best
    // character ending where each begins, then the first character that
    // scores as well after it, the pair that a search over every length
    // and character in turn keeps (rounding to float may tie two).
    const double* gap_penalties = character_gap_.penalties.data();
    const auto [gap_best, gap_d] =
        best_length(character_gap_.min, std::min(character_gap_.max, t), [&](int d) {
          return static_cast<float>(tr.character_end[t - d] + gap_penalties[d]) -
                 character_cost;
        });
    if (gap_best != kNone) {
      tr.character_gap[t] = gap_best;
      tr.character_gap_steps[t] = static_cast<std::uint16_t>(gap_d);
      for (const int n : character_nodes_) {
        const float score =
            static_cast<float>(tr.mark[tr.at(t - gap_d, n)] + gap_penalties[gap_d]) -
            character_cost;
        if (score == gap_best) {
          tr.character_gap_node[t] = static_cast<std::int16_t>(n);
          break;
        }
      }
    }
    // A word gap lasts as long as it likes once it is long enough.
    if (word_gaps) {
      tr.word_gap[t] = tr.word_gap[t - 1];
      if (t >= word_gap_min_) {
        for (const int n : character_nodes_) {
          const float before =
              tr.mark[tr.at(t - word_gap_min_, n)] - character_cost - kWordGapCost;
          if (before > tr.word_gap[t]) {
            tr.word_gap[t] = before;
            tr.word_gap_node[t] = static_cast<std::int16_t>(n);
          }
        }
      }
    }
    // What a character may start after. A path may start anywhere, but only
    // before its first character.
    if (tr.character_gap[t] > tr.start[t] ||
        (tr.word_gap[t] > tr.start[t] && word_gaps)) {
      if (tr.character_gap[t] >= tr.word_gap[t]) {
        tr.start[t] = tr.character_gap[t];
        tr.start_from[t] = Start::character_gap;
      } else {
        tr.start[t] = tr.word_gap[t];
        tr.start_from[t] = Start::word_gap;
      }
    }
  }
}

MorseViterbi::Text MorseViterbi::trace_back(const Trellis& tr) const {
  // The best end: a character's last mark, anywhere.
  Text text;
  float best = kNone;
  int t = 0;
  int n = 0;
  for (int end = 1; end <= tr.steps; ++end) {
    for (int node = 1; node < tr.nodes; ++node) {
      if (nodes_[node].character != 0 && tr.mark[tr.at(end, node)] > best) {
        best = tr.mark[tr.at(end, node)];
        t = end;
        n = node;
      }
    }
  }
  if (best == kNone) return text;
  text.score = best;

  // Back from the end: characters in reverse, with blanks for word gaps.
  std::string reversed;
  std::vector<Character> characters;
  Character current{nodes_[n].character, 0, t};
  for (;;) {
    const int d = tr.mark_steps[tr.at(t, n)];
    text.marks.push_back({t - d, t});
    t -= d;
    const int parent = nodes_[n].parent;
    if (parent != 0) {
      n = parent;
      t -= tr.gap_steps[tr.at(t, n)];
      continue;
    }
    current.first_step = t;
    characters.push_back(current);
    reversed += current.character;
    if (tr.start_from[t] == Start::anywhere) break;
    if (tr.start_from[t] == Start::character_gap) {
      n = tr.character_gap_node[t];
      t -= tr.character_gap_steps[t];
    } else {
      while (tr.word_gap_node[t] < 0) --t;
      n = tr.word_gap_node[t];
      t -= word_gap_min_;
      reversed += ' ';
    }
    current = {nodes_[n].character, 0, t};
  }
  text.text.assign(reversed.rbegin(), reversed.rend());
  text.characters.assign(characters.rbegin(), characters.rend());
  std::reverse(text.marks.begin(), text.marks.end());
  return text;
}

MorseViterbi::Stretch MorseViterbi::empty_stretch(int steps, int first, int end,
                                                  int slack) const {
  Stretch s;
  s.from = std::max(0, first - slack);
  s.span = std::max(0, std::min(steps, end + slack) - s.from);
  s.slack = slack;
  s.longest = dash_.max;
  s.marks.assign(static_cast<std::size_t>(s.span) * (s.longest + 1), kNone);
  return s;
}

MorseViterbi::Stretch MorseViterbi::stretch(const MarkEvidence& evidence, int first,
                                            int end, int slack) const {
  Stretch s = empty_stretch(evidence.steps(), first, end, slack);
  for (int start = 0; start < s.span; ++start) {
    for (int d = 1; d <= std::min(s.longest, s.span - start); ++d)
      s.marks[s.at(start, d)] = evidence.mark(s.from + start, s.from + start + d);
  }
  return s;
}

MorseViterbi::Stretch MorseViterbi::stretch(const Marks& marks, int first, int end,
                                            int slack) const {
  Stretch s = empty_stretch(marks.steps(), first, end, slack);
  for (int start = 0; start < s.span; ++start) {
    for (int d = 1; d <= std::min(s.longest, s.span - start); ++d)
      s.marks[s.at(start, d)] = marks.ending(s.from + start + d)[d];
  }
  return s;
}

void MorseViterbi::add_element(const Stretch& s, const std::vector<Fit>& before,
                               bool first, bool dash, std::vector<Fit>& after) const {
  const int span = s.span;
  // Where the element may start: at once for the first, else after a gap
  // within a character.
  std::vector<Fit> gapped;
  if (!first) {
    gapped.assign(span + 1, Fit{kNone, 0});
    for (int start = 0; start <= span; ++start) {
      Fit best{kNone, 0};
      for (int g = element_gap_.min; g <= std::min(element_gap_.max, start); ++g) {
        const Fit& b = before[start - g];
        if (b.score == kNone) continue;
        const double p = element_gap_.penalties[g];
        if (b.score + p > best.score) best = {b.score + p, std::min(b.timing, p)};
      }
      gapped[start] = best;
    }
  }
  const std::vector<Fit>& starts = first ? before : gapped;
  after.assign(span + 1, Fit{kNone, 0});
  const Range& range = dash ? dash_reach_ : dot_;
  for (int t = 1; t <= span; ++t) {
    for (int d = range.min; d <= std::min(range.max, t); ++d) {
      const int mark_start = t - d;
      const Fit& b = starts[mark_start];
      if (b.score == kNone) continue;
      const double p = range.penalties[d];
      const double score = b.score + s.marks[s.at(mark_start, d)] + p;
      if (score > after[t].score) after[t] = {score, std::min(b.timing, p)};
    }
  }
}

MorseViterbi::Fit MorseViterbi::best_end(const Stretch& s,
                                         const std::vector<Fit>& ends) const {
  Fit result{kNone, 0};
  for (int t = std::max(1, s.span - 2 * s.slack); t <= s.span; ++t) {
    if (ends[t].score == kNone) continue;
    const double score = ends[t].score + (s.trail.empty() ? 0.0 : s.trail[t]);
    if (score > result.score) result = {score, ends[t].timing};
  }
  return result;
}

MorseViterbi::Fit MorseViterbi::fit(const Stretch& s, std::string_view pattern) const {
  if (s.span <= 0) return {kNone, 0};
  return fit(s, first_marks(s), pattern);
}

MorseViterbi::Fit MorseViterbi::fit(const Stretch& s, std::vector<Fit> starts,
                                    std::string_view pattern) const {
  // best[t]: the best fit of the elements so far, the last ending at t.
  std::vector<Fit> best = std::move(starts), next;
  for (std::size_t e = 0; e < pattern.size(); ++e) {
    add_element(s, best, e == 0, pattern[e] == '-', next);
    std::swap(best, next);
  }
  return best_end(s, best);
}

std::vector<MorseViterbi::Fit> MorseViterbi::first_marks(const Stretch& s) const {
  std::vector<Fit> starts(s.span + 1, Fit{kNone, 0});
  for (int t = 0; t <= std::min(s.span, 2 * s.slack); ++t)
    starts[t] = {s.lead.empty() ? 0.0 : s.lead[t], 0};
  return starts;
}

std::vector<std::vector<MorseViterbi::Fit>> MorseViterbi::tree_ends(
    const Stretch& s, std::vector<Fit> starts) const {
  // A parent comes before its children in nodes_.
  std::vector<std::vector<Fit>> ends(nodes_.size());
  ends[0] = std::move(starts);
  for (std::size_t n = 1; n < nodes_.size(); ++n) {
    const int parent = nodes_[n].parent;
    add_element(s, ends[parent], parent == 0, nodes_[n].dash, ends[n]);
  }
  return ends;
}

std::vector<MorseViterbi::Fit> MorseViterbi::fits(const Stretch& s) const {
  std::vector<Fit> result(nodes_.size(), Fit{kNone, 0});
  if (s.span <= 0) return result;
  const std::vector<std::vector<Fit>> ends = tree_ends(s, first_marks(s));
  for (std::size_t n = 1; n < nodes_.size(); ++n) result[n] = best_end(s, ends[n]);
  return result;
}

void MorseViterbi::after_character_gap(const Stretch& s,
                                       const std::vector<Fit>& first_ends,
                                       std::vector<Fit>& starts) const {
  for (int t = 0; t <= s.span; ++t) {
    for (int g = character_gap_.min; g <= std::min(character_gap_.max, t); ++g) {
      const Fit& e = first_ends[t - g];
      if (e.score == kNone) continue;
      const double score = e.score + character_gap_.penalties[g];
      if (score > starts[t].score) starts[t] = {score, 0};
    }
  }
}

double MorseViterbi::free_fit(const Stretch& s) const {
  // best[t]: the best score of marks over the stretch's first t steps, the
  // last ending by t.
  std::vector<double> best(s.span + 1, 0.0);
  for (int t = 1; t <= s.span; ++t) {
    best[t] = best[t - 1];
    // Marks of any length, a step or more: a dot that jitter or a dropout
    // cut shorter than any reading allows is keying that none explains.
    for (int d = 1; d <= std::min(s.longest, t); ++d) {
      const int start = t - d;
      // A gap of at least a step before every mark but the first.
      const double before = start == 0 ? 0.0 : best[start - 1];
      best[t] = std::max(best[t], before + s.marks[s.at(start, d)]);
    }
  }
  return best[s.span];
}

int MorseViterbi::fit_slack() const {
  return std::max(1, static_cast<int>(std::lround(kFitSlackUnits * steps_per_unit_)));
}

MorseViterbi::Judged MorseViterbi::judge(const MarkEvidence& evidence, const Character& c,
                                         StepRange room, RunEnds ends,
                                         Neighbours neighbours) const {
  return judge(stretch(evidence, room.first, room.end, 0), c.character, ends, neighbours);
}

MorseViterbi::Judged MorseViterbi::judge(const Marks& marks, const Character& c,
                                         StepRange room, RunEnds ends,
                                         Neighbours neighbours) const {
  return judge(stretch(marks, room.first, room.end, 0), c.character, ends, neighbours);
}

MorseViterbi::Judged MorseViterbi::judge(Stretch s, char character, RunEnds ends,
                                         Neighbours neighbours) const {
  // The character and its rivals may lie anywhere in the room, so that a
  // rival one element longer at either end (a weak last dot, a tone that
  // stopped inside the character) is weighed too.
  s.slack = s.span;
  // A character of another alphabet than the search's is fitted alone.
  const int node = character_node_[static_cast<unsigned char>(character)];
  // Evidence that no character explains (a dropout, a click, a fade within
  // a mark) makes the character's fit worth less against its rivals: the
  // search's model of the keying does not hold there, and neither does its
  // likelihood ratio. Its own marks are weighed for that as they fit best,
  // whatever the gaps beside them.
  const double unexplained =
      free_fit(s) - fit(s, morse_pattern(character)).score - kUnexplainedSlack;
  // The gaps to the neighbours, by where the first mark starts and the last
  // one ends.
  if (neighbours.before_end != kNoNeighbour || neighbours.after_first != kNoNeighbour) {
    s.lead.assign(s.span + 1, 0.0);
    s.trail.assign(s.span + 1, 0.0);
    for (int t = 0; t <= s.span; ++t) {
      if (neighbours.before_end != kNoNeighbour)
        s.lead[t] = penalty(character_gap_, s.from + t - neighbours.before_end);
      if (neighbours.after_first != kNoNeighbour)
        s.trail[t] = penalty(character_gap_, neighbours.after_first - (s.from + t));
    }
  }
  const std::vector<Fit> all = fits(s);
  const Fit own = node > 0 ? all[node] : fit(s, morse_pattern(character));
  const double weighed = own.score - kUnexplainedWeight * std::max(0.0, unexplained);
  Rivals rivals;
  // No character: the stretch is noise, whose evidence is 0 by definition.
  rivals.add(weighed);
  for (char a : alphabet_) {
    if (a != character)
      rivals.add(weighed - all[character_node_[static_cast<unsigned char>(a)]].score);
  }
  // At a run's end, another character of which only a part was keyed.
  if (ends.first) {
    for (const std::string& p : tails_) rivals.add(weighed - fit(s, p).score);
  }
  if (ends.last) {
    for (const int n : head_nodes_) rivals.add(weighed - all[n].score);
  }
  // Out of time: the same marks, their worst element's or gap's length not
  // paid for.
  // Its worst length is judged with the rounding of lengths to whole steps
  // counted in their spread: at a few steps a unit, a keyer's jitter
  // measured to the step strays further than the jitter itself, and a
  // strong signal's lengths are measured to the step.
  const double rounding = jitter_measured_ ? kStepRounding / steps_per_unit_ : 0;
  const double timed_share =
      spread_ * spread_ / (spread_ * spread_ + rounding * rounding);
  const double untimed = timed_share * own.timing + kUntimedCost;
  MorseViterbi::Judged judged = rivals.judged();
  judged.margin = std::min(judged.margin, untimed);
  judged.untimed = 1 / (1 + std::exp(untimed));
  return judged;
}

template <typename Evidence>
MorseViterbi::Judged MorseViterbi::judge_pair_over(const Evidence& evidence,
                                                   const Character& first,
                                                   const Character& second) const {
  const int slack = fit_slack();
  const Stretch a = stretch(evidence, first.first_step, first.end_step, slack);
  const Stretch b = stretch(evidence, second.first_step, second.end_step, slack);
  const Stretch both = stretch(evidence, first.first_step, second.end_step, slack);
  const double own = fit(a, morse_pattern(first.character)).score +
                     fit(b, morse_pattern(second.character)).score - kCharacterCost;
  Rivals rivals;
  if (both.span <= 0) {
    rivals.add(own - kNone);
    return rivals.judged();
  }
  const std::vector<std::vector<Fit>> ends = tree_ends(both, first_marks(both));
  for (char c : alphabet_)
    rivals.add(
        own - best_end(both, ends[character_node_[static_cast<unsigned char>(c)]]).score);
  add_resplit_rivals(both, ends, first.character, second.character, rivals);
  return rivals.judged();
}

MorseViterbi::Judged MorseViterbi::judge_pair(const MarkEvidence& evidence,
                                              const Character& a,
                                              const Character& b) const {
  return judge_pair_over(evidence, a, b);
}

MorseViterbi::Judged MorseViterbi::judge_pair(const Marks& marks, const Character& a,
                                              const Character& b) const {
  return judge_pair_over(marks, a, b);
}

template <typename Evidence>
MorseViterbi::Judged MorseViterbi::judge_split_over(const Evidence& evidence,
                                                    const Character& c) const {
  const Stretch s = stretch(evidence, c.first_step, c.end_step, fit_slack());
  Rivals rivals;
  const std::vector<std::vector<Fit>> ends = tree_ends(s, first_marks(s));
  // A character of another alphabet than the search's is fitted alone.
  const int node = character_node_[static_cast<unsigned char>(c.character)];
  const double own =
      node > 0 ? best_end(s, ends[node]).score : fit(s, morse_pattern(c.character)).score;
  if (own == kNone) {
    // Its pattern fits nowhere on its steps: as likely two as one.
    rivals.add(0);
    return rivals.judged();
  }
  // Any first character, a character's gap, and any second one.
  std::vector<Fit> starts(s.span + 1, Fit{kNone, 0});
  for (const int n : character_nodes_) after_character_gap(s, ends[n], starts);
  const std::vector<std::vector<Fit>> second_ends = tree_ends(s, std::move(starts));
  for (const int n : character_nodes_)
    rivals.add(own - (best_end(s, second_ends[n]).score - kCharacterCost));
  return rivals.judged();
}

MorseViterbi::Judged MorseViterbi::judge_split(const MarkEvidence& evidence,
                                               const Character& c) const {
  return judge_split_over(evidence, c);
}

MorseViterbi::Judged MorseViterbi::judge_split(const Marks& marks,
                                               const Character& c) const {
  return judge_split_over(marks, c);
}

void MorseViterbi::add_resplit_rivals(const Stretch& s,
                                      const std::vector<std::vector<Fit>>& ends,
                                      char first, char second, Rivals& rivals) const {
  const int first_node = character_node_[static_cast<unsigned char>(first)];
  const int second_node = character_node_[static_cast<unsigned char>(second)];
  if (first_node <= 0 || second_node <= 0) return;
  // The pair as heard, its boundary where it fits best, and the best of
  // every other first character.
  std::vector<Fit> own(s.span + 1, Fit{kNone, 0});
  std::vector<Fit> others(s.span + 1, Fit{kNone, 0});
  after_character_gap(s, ends[first_node], own);
  for (const int n : character_nodes_) {
    if (n != first_node) after_character_gap(s, ends[n], others);
  }
  const double heard = fit(s, std::move(own), morse_pattern(second)).score;
  if (heard == kNone) return;
  // A rival with only one of the two characters changed is the rival of
  // that character where it was heard, weighed by its own judge.
  const std::vector<std::vector<Fit>> second_ends = tree_ends(s, std::move(others));
  for (const int n : character_nodes_) {
    if (n != second_node) rivals.add(heard - best_end(s, second_ends[n]).score);
  }
}

}  // namespace cw::listen
