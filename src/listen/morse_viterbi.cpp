#include "morse_viterbi.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "morse_code.hpp"

namespace cw::listen {

namespace {

constexpr float kNone = -std::numeric_limits<float>::infinity();

// How far an element or gap may stray from its nominal length: the
// penalty's standard deviation, as a share of the nominal length.
constexpr double kSpread = 0.15;

// What a character and a word gap cost before the evidence: characters that
// noise alone would make up must be paid for, and a word breaks off only
// where the pause says so.
constexpr float kCharacterCost = 2.0f;
constexpr float kWordGapCost = 3.0f;

// Where the best score of a root predecessor came from.
enum class Start : std::uint8_t { anywhere, character_gap, word_gap };

}  // namespace

MorseViterbi::MorseViterbi(std::string_view alphabet, double steps_per_unit)
    : alphabet_(alphabet), steps_per_unit_(steps_per_unit) {
  const double u = steps_per_unit;
  auto steps = [](double s) { return std::max(1, static_cast<int>(std::lround(s))); };
  dot_ = {steps(0.45 * u), steps(2.0 * u), u};
  dash_ = {dot_.max + 1, steps(4.6 * u), kDashUnits * u};
  element_gap_ = {steps(0.45 * u), steps(2.0 * u), kElementGapUnits * u};
  character_gap_ = {element_gap_.max + 1, steps(5.0 * u), kCharacterGapUnits * u};
  word_gap_min_ = character_gap_.max + 1;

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
}

double MorseViterbi::penalty(const Range& range, int steps) const {
  const double off = (steps - range.nominal) / (kSpread * range.nominal);
  return -0.5 * off * off;
}

MorseViterbi::Text MorseViterbi::decode(const MarkEvidence& evidence, bool word_gaps,
                                        double character_bonus) const {
  const auto character_cost = static_cast<float>(kCharacterCost - character_bonus);
  const int steps = evidence.steps();
  const int nodes = static_cast<int>(nodes_.size());
  // The evidence of every mark that could end at the current step, by its
  // length.
  std::vector<double> marks(dash_.max + 1, 0.0);

  // Best scores of paths ending at step t in each state, and how they came.
  const std::size_t size = static_cast<std::size_t>(steps + 1) * nodes;
  std::vector<float> mark(size, kNone), gap(size, kNone);
  std::vector<std::uint16_t> mark_steps(size, 0), gap_steps(size, 0);
  std::vector<float> character_gap(steps + 1, kNone), word_gap(steps + 1, kNone);
  std::vector<std::uint16_t> character_gap_steps(steps + 1, 0);
  std::vector<std::int16_t> character_gap_node(steps + 1, -1),
      word_gap_node(steps + 1, -1);
  std::vector<float> start(steps + 1, 0.0f);
  std::vector<Start> start_from(steps + 1, Start::anywhere);
  auto at = [nodes](int t, int n) { return static_cast<std::size_t>(t) * nodes + n; };

  for (int t = 1; t <= steps; ++t) {
    for (int d = dot_.min; d <= std::min(dash_.max, t); ++d)
      marks[d] = evidence.mark(t - d, t);
    // Marks ending at t.
    for (int n = 1; n < nodes; ++n) {
      const Range& range = nodes_[n].dash ? dash_ : dot_;
      const int parent = nodes_[n].parent;
      float best = kNone;
      int best_d = 0;
      for (int d = range.min; d <= std::min(range.max, t); ++d) {
        const float before = parent == 0 ? start[t - d] : gap[at(t - d, parent)];
        if (before == kNone) continue;
        const float score = static_cast<float>(before + marks[d] + penalty(range, d));
        if (score > best) {
          best = score;
          best_d = d;
        }
      }
      mark[at(t, n)] = best;
      mark_steps[at(t, n)] = static_cast<std::uint16_t>(best_d);
    }
    // Gaps within a character, and after one, ending at t.
    for (int n = 1; n < nodes; ++n) {
      if (!nodes_[n].has_children) continue;
      float best = kNone;
      int best_d = 0;
      for (int d = element_gap_.min; d <= std::min(element_gap_.max, t); ++d) {
        const float before = mark[at(t - d, n)];
        if (before == kNone) continue;
        const float score = static_cast<float>(before + penalty(element_gap_, d));
        if (score > best) {
          best = score;
          best_d = d;
        }
      }
      gap[at(t, n)] = best;
      gap_steps[at(t, n)] = static_cast<std::uint16_t>(best_d);
    }
    for (int d = character_gap_.min; d <= std::min(character_gap_.max, t); ++d) {
      for (int n = 1; n < nodes; ++n) {
        if (nodes_[n].character == 0) continue;
        const float before = mark[at(t - d, n)];
        if (before == kNone) continue;
        const float score =
            static_cast<float>(before + penalty(character_gap_, d)) - character_cost;
        if (score > character_gap[t]) {
          character_gap[t] = score;
          character_gap_steps[t] = static_cast<std::uint16_t>(d);
          character_gap_node[t] = static_cast<std::int16_t>(n);
        }
      }
    }
    // A word gap lasts as long as it likes once it is long enough.
    if (word_gaps) {
      word_gap[t] = word_gap[t - 1];
      if (t >= word_gap_min_) {
        for (int n = 1; n < nodes; ++n) {
          const float before =
              nodes_[n].character != 0
                  ? mark[at(t - word_gap_min_, n)] - character_cost - kWordGapCost
                  : kNone;
          if (before > word_gap[t]) {
            word_gap[t] = before;
            word_gap_node[t] = static_cast<std::int16_t>(n);
          }
        }
      }
    }
    // What a character may start after. A path may start anywhere, but only
    // before its first character.
    if (character_gap[t] > start[t] || (word_gap[t] > start[t] && word_gaps)) {
      if (character_gap[t] >= word_gap[t]) {
        start[t] = character_gap[t];
        start_from[t] = Start::character_gap;
      } else {
        start[t] = word_gap[t];
        start_from[t] = Start::word_gap;
      }
    }
  }

  // The best end: a character's last mark, anywhere.
  Text text;
  float best = kNone;
  int t = 0;
  int n = 0;
  for (int end = 1; end <= steps; ++end) {
    for (int node = 1; node < nodes; ++node) {
      if (nodes_[node].character != 0 && mark[at(end, node)] > best) {
        best = mark[at(end, node)];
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
    const int d = mark_steps[at(t, n)];
    text.marks.push_back({t - d, t});
    t -= d;
    const int parent = nodes_[n].parent;
    if (parent != 0) {
      n = parent;
      t -= gap_steps[at(t, n)];
      continue;
    }
    current.first_step = t;
    characters.push_back(current);
    reversed += current.character;
    if (start_from[t] == Start::anywhere) break;
    if (start_from[t] == Start::character_gap) {
      n = character_gap_node[t];
      t -= character_gap_steps[t];
    } else {
      while (word_gap_node[t] < 0) --t;
      n = word_gap_node[t];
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

MorseViterbi::Stretch MorseViterbi::stretch(const MarkEvidence& evidence, int first,
                                            int end) const {
  const int slack = fit_slack();
  Stretch s;
  s.from = std::max(0, first - slack);
  s.span = std::max(0, std::min(evidence.steps(), end + slack) - s.from);
  s.slack = slack;
  s.longest = dash_.max;
  s.marks.assign(static_cast<std::size_t>(s.span) * (s.longest + 1), kNone);
  for (int start = 0; start < s.span; ++start) {
    for (int d = dot_.min; d <= std::min(s.longest, s.span - start); ++d)
      s.marks[s.at(start, d)] = evidence.mark(s.from + start, s.from + start + d);
  }
  return s;
}

double MorseViterbi::fit(const Stretch& s, std::string_view pattern) const {
  const int span = s.span;
  const int slack = s.slack;
  if (span <= 0) return kNone;
  // best[t]: the best score of the elements so far, the last ending at t.
  std::vector<double> best(span + 1, kNone), next(span + 1, kNone);
  for (int t = 0; t <= std::min(span, 2 * slack); ++t)
    best[t] = 0;  // the first may start here
  for (std::size_t e = 0; e < pattern.size(); ++e) {
    std::fill(next.begin(), next.end(), kNone);
    const Range& range = pattern[e] == '-' ? dash_ : dot_;
    for (int t = 1; t <= span; ++t) {
      for (int d = range.min; d <= std::min(range.max, t); ++d) {
        const int mark_start = t - d;
        double before = kNone;
        if (e == 0) {
          before = best[mark_start];
        } else {
          for (int g = element_gap_.min; g <= std::min(element_gap_.max, mark_start);
               ++g) {
            if (best[mark_start - g] == kNone) continue;
            before = std::max(before, best[mark_start - g] + penalty(element_gap_, g));
          }
        }
        if (before == kNone) continue;
        next[t] =
            std::max(next[t], before + s.marks[s.at(mark_start, d)] + penalty(range, d));
      }
    }
    std::swap(best, next);
  }
  double result = kNone;
  for (int t = std::max(1, span - 2 * slack); t <= span; ++t)
    result = std::max(result, best[t]);
  return result;
}

int MorseViterbi::fit_slack() const {
  return std::max(1, static_cast<int>(std::lround(0.7 * steps_per_unit_)));
}

double MorseViterbi::margin(const MarkEvidence& evidence, const Character& c) const {
  const Stretch s = stretch(evidence, c.first_step, c.end_step);
  const double own = fit(s, morse_pattern(c.character));
  // No character: the stretch is noise, whose evidence is 0 by definition.
  double other = 0;
  for (char a : alphabet_) {
    if (a != c.character) other = std::max(other, fit(s, morse_pattern(a)));
  }
  return own - other;
}

double MorseViterbi::pair_margin(const MarkEvidence& evidence, const Character& a,
                                 const Character& b) const {
  const double own =
      fit(stretch(evidence, a.first_step, a.end_step), morse_pattern(a.character)) +
      fit(stretch(evidence, b.first_step, b.end_step), morse_pattern(b.character)) -
      kCharacterCost;
  const Stretch both = stretch(evidence, a.first_step, b.end_step);
  double one = kNone;
  for (char c : alphabet_) one = std::max(one, fit(both, morse_pattern(c)));
  return own - one;
}

}  // namespace cw::listen
