#include "listen/frame_reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "listen/morse_code.hpp"
#include "receiver_log/frame_line.hpp"

namespace cw::listen {

namespace {

// A reading shorter than a frame is made again with cheaper characters, by
// up to this much log likelihood a character, halving the step each round.
constexpr double kBonusReach = 8;
constexpr int kBonusRounds = 10;
// How far beyond the words heard a frame is looked for [units]: past a
// word gap, so that a first or last character heard as part of a
// neighbouring word is found again.
constexpr double kFrameReachUnits = kWordGapUnits + 3;
// How many characters a reading over all of Morse may be off a frame's
// length and still be heard again as one: noise can add or take a few.
constexpr std::size_t kFrameSlack = 8;
// The margin of a line with no characters to judge.
constexpr double kNoMargin = std::numeric_limits<double>::infinity();

std::string alphabet(bool hex_only) {
  std::string characters;
  for (const MorseCharacter& m : kMorseCode) characters += m.character;
  return hex_only ? characters.substr(0, kHexCharacterCount) : characters;
}

// Whether a word is one the beacon sends around its frames: "DE", or a
// call sign: a prefix of one to three letters and digits with a letter in
// it, a digit, one to four letters, and perhaps "/" and one to four letters
// or digits (JA1XYZ, 2E0ABC, AB1CDE/P). Noise and pieces of a frame make
// short words of any shape easily; a word of another shape is never sure.
bool beacon_word(std::string_view word) {
  if (word == "DE") return true;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto is_letter = [](char c) { return c >= 'A' && c <= 'Z'; };
  std::string_view call = word.substr(0, word.find('/'));
  if (call.size() < word.size()) {
    const std::string_view suffix = word.substr(call.size() + 1);
    if (suffix.empty() || suffix.size() > 4 ||
        !std::all_of(suffix.begin(), suffix.end(),
                     [&](char c) { return is_letter(c) || is_digit(c); }))
      return false;
  }
  // The letters after the last digit, the digit, and the prefix before it.
  const std::size_t digit = call.find_last_of("0123456789");
  if (digit == std::string_view::npos || digit == 0) return false;
  const std::string_view prefix = call.substr(0, digit);
  const std::string_view letters = call.substr(digit + 1);
  return prefix.size() <= 3 && std::any_of(prefix.begin(), prefix.end(), is_letter) &&
         std::all_of(prefix.begin(), prefix.end(),
                     [&](char c) { return is_letter(c) || is_digit(c); }) &&
         !letters.empty() && letters.size() <= 4 &&
         std::all_of(letters.begin(), letters.end(), is_letter);
}

// A word of a reading: its characters, and where its text begins.
struct Word {
  std::span<const MorseViterbi::Character> characters;
  std::size_t text_begin;
  std::string_view text;
  // The characters its margin is weighed over: its own, or those of the
  // word as heard where "DE" was parted from it.
  std::span<const MorseViterbi::Character> weighed;
};

std::vector<Word> words_of(const MorseViterbi::Text& heard) {
  std::vector<Word> words;
  std::size_t c = 0;
  for (std::size_t begin = 0; begin < heard.text.size();) {
    std::size_t end = heard.text.find(' ', begin);
    if (end == std::string::npos) end = heard.text.size();
    const std::size_t length = end - begin;
    const std::string_view text = std::string_view(heard.text).substr(begin, length);
    // "DE" keyed into the call sign after it ("DEJA1XYZ": the word gap not
    // heard) is both.
    const std::size_t de = text.size() > 2 && text.starts_with("DE") &&
                                   !beacon_word(text) && beacon_word(text.substr(2))
                               ? 2
                               : 0;
    const std::span<const MorseViterbi::Character> all(heard.characters.data() + c,
                                                       length);
    if (de > 0) words.push_back({all.first(de), begin, text.substr(0, de), all});
    words.push_back({all.subspan(de), begin + de, text.substr(de), all});
    c += length;
    begin = end + 1;
  }
  return words;
}

// How many words from `first` on may be a frame: one word of about a
// frame's length, or a few short words that together are (a frame heard
// with a word gap in it); 0 if none.
// Whether a reading of `n` characters may be a frame's.
bool long_enough(std::size_t n) { return n + kFrameSlack >= kFrameCharacters; }

std::size_t frame_run(const std::vector<Word>& words, std::size_t first) {
  if (long_enough(words[first].text.size())) return 1;
  std::size_t total = 0;
  for (std::size_t w = first; w < words.size(); ++w) {
    if (w > first && long_enough(words[w].text.size())) return 0;
    total += words[w].text.size();
    if (long_enough(total))
      return total <= kFrameCharacters + kFrameSlack ? w - first + 1 : 0;
  }
  return 0;
}

// Where a frame stands in a reading over the hexadecimal alphabet that may
// reach into its neighbours: the run of a frame's length with the widest
// gaps either side (the word gaps that part it from what was keyed around
// it), and the narrower of those gaps, in steps. A gap that runs to the
// start or the end of the reading counts `lead` or `trail` steps more. A
// reading shorter than a frame is all of it.
struct FrameBounds {
  std::size_t first;
  int gap;
};

FrameBounds frame_bounds(const MorseViterbi::Text& heard, int steps, int lead,
                         int trail) {
  const auto& c = heard.characters;
  const std::size_t length = std::min(c.size(), kFrameCharacters);
  FrameBounds best{0, std::numeric_limits<int>::min()};
  if (length == 0) return best;
  for (std::size_t i = 0; i + length <= c.size(); ++i) {
    const std::size_t last = i + length - 1;
    const int before =
        i > 0 ? c[i].first_step - c[i - 1].end_step : c[i].first_step + lead;
    const int after = last + 1 < c.size() ? c[last + 1].first_step - c[last].end_step
                                          : steps - c[last].end_step + trail;
    if (std::min(before, after) > best.gap) best = {i, std::min(before, after)};
  }
  return best;
}

}  // namespace

FrameReader::FrameReader(double steps_per_unit, double gap_steps_per_unit,
                         double sure_bound)
    : FrameReader(MorseViterbi::Timing::machine(steps_per_unit, gap_steps_per_unit),
                  sure_bound) {}

FrameReader::FrameReader(const MorseViterbi::Timing& timing, double sure_bound)
    : gap_steps_per_unit_(timing.gap_unit()),
      sure_bound_(sure_bound),
      all_(alphabet(false), timing),
      hex_(alphabet(true), timing) {}

FrameReader::Confidence FrameReader::confidence(
    const MorseViterbi& search, const MarkEvidence& evidence,
    std::span<const MorseViterbi::Character> characters, double gap_steps_per_unit,
    const MorseViterbi::Marks* marks) {
  // Each character's room reaches half-way to its neighbours, and at the
  // ends half a word gap into the silence around the run.
  const int edge = static_cast<int>(std::lround(kWordGapUnits * gap_steps_per_unit / 2));
  double least = kNoMargin;
  // The log of the probability that every character and pair is right,
  // and the likeliest that a character's marks were keyed out of time.
  double log_right = 0, untimed = 0;
  std::optional<MarkEvidence> erased;  // made where a room was touched
  const auto weigh = [&](const MorseViterbi::Judged& j) {
    least = std::min(least, j.margin);
    log_right += std::log1p(-std::min(1.0, j.wrong));
    untimed = std::max(untimed, j.untimed);
  };
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const MorseViterbi::Character& c = characters[i];
    const StepRange room{
        i > 0 ? (characters[i - 1].end_step + c.first_step) / 2 : c.first_step - edge,
        i + 1 < characters.size() ? (c.end_step + characters[i + 1].first_step + 1) / 2
                                  : c.end_step + edge};
    const MorseViterbi::RunEnds ends{i == 0, i + 1 == characters.size()};
    const MorseViterbi::Neighbours neighbours{
        i > 0 ? characters[i - 1].end_step : MorseViterbi::kNoNeighbour,
        i + 1 < characters.size() ? characters[i + 1].first_step
                                  : MorseViterbi::kNoNeighbour};
    MorseViterbi::Judged judged = marks
                                      ? search.judge(*marks, c, room, ends, neighbours)
                                      : search.judge(evidence, c, room, ends, neighbours);
    // And as one character, not two with a character's gap between them.
    MorseViterbi::Judged whole =
        marks ? search.judge_split(*marks, c) : search.judge_split(evidence, c);
    // Where the blanker touched its room, both are judged again as if those
    // steps were not heard at all, and the worse counts: a burst's tail may
    // have made an element there.
    if (evidence.touched(room.first, room.end) > 0) {
      if (!erased) erased.emplace(evidence.with_touched_erased());
    }
    if (erased && erased->erased(room.first, room.end) > 0) {
      const auto worsen = [](MorseViterbi::Judged& j, const MorseViterbi::Judged& blind) {
        j.margin = std::min(j.margin, blind.margin);
        j.wrong = std::max(j.wrong, blind.wrong);
      };
      worsen(judged, search.judge(*erased, c, room, ends, neighbours));
      worsen(whole, search.judge_split(*erased, c));
    }
    weigh(judged);
    weigh(whole);
    if (i > 0) {
      weigh(marks ? search.judge_pair(*marks, characters[i - 1], c)
                  : search.judge_pair(evidence, characters[i - 1], c));
    }
  }
  log_right += std::log1p(-std::min(1.0, untimed));
  return {least, -std::expm1(log_right),
          lost_around(evidence, characters, gap_steps_per_unit)};
}

int FrameReader::lost_around(const MarkEvidence& evidence,
                             std::span<const MorseViterbi::Character> characters,
                             double gap_steps_per_unit) {
  if (characters.empty()) return 0;
  const int edge = static_cast<int>(std::lround(kWordGapUnits * gap_steps_per_unit / 2));
  const int first = std::max(0, characters.front().first_step - edge);
  const int end = std::min(evidence.steps(), characters.back().end_step + edge);
  return evidence.lost(first, std::max(first, end));
}

// The best hexadecimal reading of `part` that is at least as long as a
// frame: a reading too short is made again with cheaper characters, the
// least discount that gives a frame's length.
MorseViterbi::Text FrameReader::hear_frame(const MorseViterbi::Marks& marks) const {
  MorseViterbi::Text best = hex_.decode(marks, true);
  if (best.characters.size() >= kFrameCharacters) return best;
  double low = 0, high = kBonusReach;
  for (int round = 0; round < kBonusRounds; ++round) {
    const double bonus = (low + high) / 2;
    MorseViterbi::Text reading = hex_.decode(marks, true, bonus);
    const bool short_of_frame = reading.characters.size() < kFrameCharacters;
    (short_of_frame ? low : high) = bonus;
    if (!short_of_frame || reading.characters.size() > best.characters.size())
      best = std::move(reading);
  }
  return best;
}

// The frame keyed over steps [first, end) of a stretch, heard over the
// hexadecimal alphabet from a little before to a little after them, then
// again with that first reading guiding the evidence to the tone's level
// where the frame was keyed; cut to the frame's length between its gaps.
HeardLine FrameReader::read_frame(std::span<const KeyingEvidence::Step> steps,
                                  int samples_per_step, double sample_rate,
                                  StepRange keyed, StepRange room, Pauses pauses,
                                  FrameMeasure& measure) const {
  const int reach = static_cast<int>(std::lround(kFrameReachUnits * gap_steps_per_unit_));
  const int from = std::max(room.first, keyed.first - reach);
  const int to = std::min(room.end, keyed.end + reach);
  MarkEvidence part(steps.subspan(from, to - from), samples_per_step, sample_rate);
  part.guide(hear_frame(hex_.marks(part)).marks);
  const MorseViterbi::Marks marks = hex_.marks(part);
  const MorseViterbi::Text heard = hear_frame(marks);
  // Where the reading runs to an edge of the stretch, a pause there counts
  // as a word gap; an edge the input or a cut made counts against the gap,
  // so that a whole word gap's silence must have been heard there.
  const auto edge = [&](bool at_edge, bool pause) {
    if (!at_edge) return 0;
    const double units = pause ? kWordGapUnits : kFrameGapUnits - kWordGapUnits;
    return static_cast<int>(std::lround(units * gap_steps_per_unit_));
  };
  const bool at_start = from == 0, at_end = to == static_cast<int>(steps.size());
  const FrameBounds bounds = frame_bounds(
      heard, part.steps(), edge(at_start, pauses.before), edge(at_end, pauses.after));
  const std::size_t length = std::min(heard.characters.size(), kFrameCharacters);
  const std::span<const MorseViterbi::Character> frame(
      heard.characters.data() + bounds.first, length);

  // Not weighed until it is a frame's length.
  HeardLine line{
      keyed.first, "", true, false, 0, 0, std::numeric_limits<double>::quiet_NaN()};
  measure = {};
  measure.wrong = line.wrong;
  for (const MorseViterbi::Character& c : frame) line.text += c.character;
  if (frame.empty()) return line;
  line.step = from + frame.front().first_step;
  line.end = from + frame.back().end_step;
  const auto& c = heard.characters;
  const std::size_t last = bounds.first + length - 1;
  measure.characters = length;
  measure.open_before = bounds.first == 0 && at_start;
  measure.open_after = last + 1 == c.size() && at_end;
  measure.pause_before = pauses.before;
  measure.pause_after = pauses.after;
  measure.gap_before =
      c[bounds.first].first_step - (bounds.first > 0 ? c[bounds.first - 1].end_step : 0);
  measure.gap_after =
      (last + 1 < c.size() ? c[last + 1].first_step : part.steps()) - c[last].end_step;
  for (std::size_t i = 1; i < frame.size(); ++i)
    measure.widest_inside =
        std::max(measure.widest_inside, frame[i].first_step - frame[i - 1].end_step);
  measure.lost = lost_around(part, frame, gap_steps_per_unit_);
  // A reading short of a frame is never a frame line, whatever its
  // probability: it is not weighed (noise makes many, and weighing each
  // would cost more than all the rest).
  if (length < kFrameCharacters) return line;
  const Confidence heard_by = confidence(hex_, part, frame, gap_steps_per_unit_, &marks);
  line.margin = heard_by.margin;
  line.wrong = heard_by.wrong;
  measure.wrong = heard_by.wrong;
  return line;
}

std::vector<HeardLine> FrameReader::read(std::span<const KeyingEvidence::Step> steps,
                                         int samples_per_step, double sample_rate,
                                         Pauses pauses) const {
  MarkEvidence evidence(steps, samples_per_step, sample_rate);
  const MorseViterbi::Text heard = all_.decode(evidence, true);
  // The words' margins are weighed with the tone's level and phase where
  // the reading keyed them, as a frame's are: a level of the last moments
  // lags a fast fade, and a mark in its trough judged by the level before
  // it looks surely absent.
  evidence.guide(heard.marks);
  const std::vector<Word> words = words_of(heard);
  std::vector<HeardLine> lines;

  // Words sure enough are gathered into one line until something else is
  // written; a line as long as a frame would be taken for one, and is not
  // sure. A call sign is the beacon's only right after its "DE" (pieces of
  // a frame and noise make words of a call sign's shape, never with a "DE"
  // before them), and a "DE" only with its call sign: a sure "DE" waits
  // for the word after it (none while its text is empty).
  const HeardLine no_words{0, "", false, true, kNoMargin, 0, 0, Doubt::none};
  HeardLine words_line = no_words;
  HeardLine de{0, "", false, false, 0};
  auto flush_words = [&] {
    if (!words_line.text.empty()) {
      if (words_line.text.size() == kFrameCharacters) {
        words_line.sure = false;
        words_line.doubt = Doubt::frame_length;
      }
      lines.push_back(words_line);
      words_line = no_words;
    }
    if (!de.text.empty()) lines.push_back(de);
    de.text.clear();
  };
  auto add_words = [&](const HeardLine& heard) {
    if (words_line.text.empty()) {
      words_line.step = heard.step;
    } else {
      words_line.text += ' ';
    }
    words_line.text += heard.text;
    words_line.margin = std::min(words_line.margin, heard.margin);
    words_line.wrong = 1 - (1 - words_line.wrong) * (1 - heard.wrong);
  };
  // The characters of a reading's words [first, last) that lie before or
  // after steps [begin, end), written as not sure: what was heard beside a
  // frame in the same words.
  auto beside = [&](std::size_t first, std::size_t last, int begin, int end) {
    std::string before, after;
    int before_step = 0, after_step = 0;
    for (std::size_t w = first; w < last; ++w) {
      for (std::size_t i = 0; i < words[w].characters.size(); ++i) {
        const MorseViterbi::Character& c = words[w].characters[i];
        const char text = words[w].text[i];
        if (c.end_step <= begin) {
          if (before.empty()) before_step = c.first_step;
          before += text;
        } else if (c.first_step >= end) {
          if (after.empty()) after_step = c.first_step;
          after += text;
        }
      }
    }
    return std::pair{HeardLine{before_step, before, false, false, 0, 0, 1, Doubt::piece},
                     HeardLine{after_step, after, false, false, 0, 0, 1, Doubt::piece}};
  };

  // Words up to here are written as heard, frame or not.
  std::size_t as_words = 0;
  for (std::size_t w = 0; w < words.size();) {
    const std::size_t run = w >= as_words ? frame_run(words, w) : 0;
    if (run > 0) {
      // Perhaps a frame: heard again knowing that it is hexadecimal and how
      // long it is. A word much longer than a frame is a frame run together
      // with what came before it (the pause between them lost in noise):
      // the frame is its end.
      flush_words();
      const Word& head = words[w];
      const Word& tail = words[w + run - 1];
      const std::size_t length = tail.text_begin + tail.text.size() - head.text_begin;
      const std::size_t skip = run == 1 && length > kFrameCharacters + kFrameSlack
                                   ? length - kFrameCharacters
                                   : 0;
      const std::size_t first_word = w, end_word = w + run;
      // The frame is looked for up to the words either side, not into them:
      // a piece of a neighbour's character would pass for one of the frame.
      const StepRange keyed{head.characters[skip].first_step,
                            tail.characters.back().end_step};
      const StepRange room{
          skip > 0 ? head.characters[skip - 1].end_step
                   : (w > 0 ? words[w - 1].characters.back().end_step : 0),
          w + run < words.size() ? words[w + run].characters.front().first_step
                                 : static_cast<int>(steps.size())};
      FrameMeasure measure;
      HeardLine frame =
          read_frame(steps, samples_per_step, sample_rate, keyed, room, pauses, measure);
      // What the reading over all of Morse heard in these words beside the
      // frame (what came before it with the pause lost, a call sign keyed
      // into it whose letters the hexadecimal reading could not hear) is
      // never lost, and the frame is not parted from it.
      auto [before, after] = beside(first_word, end_word, frame.step,
                                    frame.text.empty() ? frame.step : frame.end);
      const Beside beside_marks = keying_beside(heard.marks, {frame.step, frame.end});
      measure.foreign_before = beside_marks.before;
      measure.foreign_after = beside_marks.after;
      frame.doubt = judge_frame(measure, gap_steps_per_unit_, sure_bound_).doubt;
      frame.sure = frame.doubt == Doubt::none;
      if (!before.text.empty()) lines.push_back(before);
      lines.push_back(frame);
      if (!after.text.empty()) lines.push_back(after);
      // Words that did not make a frame are written as heard too, but for
      // one of hexadecimal characters alone, which the frame's lines hold:
      // the hexadecimal reading of words is no reading of them.
      const auto hexadecimal = [](std::string_view text) {
        return text.find_first_not_of(alphabet(true)) == std::string_view::npos;
      };
      if (frame.sure || (run == 1 && hexadecimal(head.text))) {
        w += run;
        continue;
      }
      as_words = w + run;
    }
    const Word& word = words[w++];
    // A gap inside a word as long as one between words (a hand's spacing,
    // a fade) may part two: "JA1XY" and a "K" keyed after it read as
    // "JA1XYK".
    int widest_inside = 0;
    for (std::size_t i = 1; i < word.characters.size(); ++i)
      widest_inside = std::max(
          widest_inside, word.characters[i].first_step - word.characters[i - 1].end_step);
    // A call sign is followed by its frame: a short word keyed right after
    // it that would make a call sign with it may be its own end, parted
    // from it by a hand's long gap ("JE1C" and "YE" for JE1CYE).
    const bool stray_after =
        word.text != "DE" && w < words.size() && words[w].text != "DE" &&
        !long_enough(words[w].text.size()) &&
        beacon_word(std::string(word.text) + std::string(words[w].text));
    // At the end of a stretch that was cut short, the last word may be too.
    WordMeasure measure{.beacon_shape = beacon_word(word.text),
                        .cut = w == words.size() && !pauses.after,
                        .widest_inside = widest_inside,
                        .stray_after = stray_after,
                        .lost = 0,
                        .wrong = 0};
    // Only a word that every other rule lets be sure is weighed (most of
    // the time in weak keying would go to weighing the rest); the others
    // state no probability.
    Confidence heard_by{
        .margin = 0, .wrong = std::numeric_limits<double>::quiet_NaN(), .lost = 0};
    if (judge_word(measure, gap_steps_per_unit_, sure_bound_).sure()) {
      heard_by = confidence(all_, evidence, word.weighed, gap_steps_per_unit_);
      measure.lost = heard_by.lost;
      measure.wrong = heard_by.wrong;
    }
    const Verdict verdict = judge_word(measure, gap_steps_per_unit_, sure_bound_);
    HeardLine heard_word{.step = word.characters.front().first_step,
                         .text = std::string(word.text),
                         .frame = false,
                         .sure = false,
                         .margin = heard_by.margin,
                         .wrong = heard_by.wrong,
                         .doubt = verdict.doubt};
    const bool sure = verdict.sure();
    // A "DE" waits for its call sign (written alone, it had none), and a
    // call sign is the beacon's only after one.
    if (sure) heard_word.doubt = word.text == "DE" ? Doubt::no_call_sign : Doubt::no_de;
    if (sure && word.text == "DE") {
      if (!de.text.empty()) lines.push_back(de);
      de = heard_word;
    } else if (sure && !de.text.empty()) {
      add_words(de);
      add_words(heard_word);
      de.text.clear();
    } else {
      flush_words();
      lines.push_back(heard_word);
    }
  }
  flush_words();
  return lines;
}

std::string log_text(std::string_view time, const HeardLine& line) {
  std::string text;
  for (const char& c : line.text) text += written_form(c);
  if (line.sure) return std::string(time) + text;
  std::string unsure = "# " + std::string(time) + "heard \"" + text +
                       "\" (not sure: " + doubt_text(line.doubt, line.wrong) + ")";
  // Never as long as a frame line, which the decoder would judge (and call
  // a mode it does not know): one blank more.
  if (unsure.size() == kFrameLineLength - 1) unsure += ' ';
  return unsure;
}

}  // namespace cw::listen
