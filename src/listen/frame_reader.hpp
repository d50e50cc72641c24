#pragma once

// What a stretch of keying says, as lines of the receiver log: the rules
// that decide where a frame begins and ends, what it holds, and whether it
// and the words around it (call signs) were heard surely enough to be
// written as they are. A pure unit: it takes the stretch's evidence and
// gives lines without their time; the listener owns the audio, the clock
// and the output.
//
// A stretch is first read over all of Morse, with word gaps, for words.
// Where that reading holds a word of about a frame's length, or a few
// short words that together are one (a frame with a word gap heard in it),
// the frame is read again over the hexadecimal alphabet alone, from before
// its first word to after its last, made as long as a frame, and then once
// more with that reading guiding the evidence to the tone's level where it
// was keyed. A frame is its length of hexadecimal characters between two
// word gaps, whatever its mode code: the decoder judges the mode.
//
// Sure means: a frame of its full length, a word gap either side of it
// (after it, seen in the audio: a stretch that the input cut short ends in
// no gap; and no mark of the reading over all of Morse nearer), every
// character standing clear of every other Morse character and of no
// character at all, and every pair of neighbours clear of one character
// spanning both, by the sure margin; the same for every word, and words
// only as the beacon sends them: "DE" and a call sign. Anything else is
// written as not sure, with what was heard: nothing is lost, and nothing is
// written as heard that was not.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "listen/keying_evidence.hpp"
#include "listen/morse_viterbi.hpp"
#include "listen/sure_verdict.hpp"

namespace cw::listen {

// One line heard in a stretch, before it is given its time.
struct HeardLine {
  int step;          // where its first mark begins, in the stretch's steps
  std::string text;  // a frame's characters, or words parted by blanks
  bool frame;        // read as a frame (sure or not), not as words
  bool sure;
  double margin;  // the least margin of its characters and pairs; 0 for none
  int end = 0;    // where a frame's last mark ends, in the stretch's steps
  // The probability that what was heard is wrong, and why it is not sure.
  double wrong = 1;
  Doubt doubt = Doubt::likely_wrong;
};

// Whether a pause came before a stretch's first mark and after its last:
// not where the input began or ended inside the stretch, nor where it was
// cut for its length.
struct Pauses {
  bool before;
  bool after;
};

class FrameReader {
 public:
  // `steps_per_unit`: evidence steps a Morse unit of the elements;
  // `gap_steps_per_unit`: of the gaps between characters and words (more
  // where they are stretched, Farnsworth spacing); `sure_bound`: the
  // probability of being wrong that a sure line must stay under.
  FrameReader(double steps_per_unit, double gap_steps_per_unit, double sure_bound);
  // The same for keying of the lengths measured (weight, a hand's rhythm).
  FrameReader(const MorseViterbi::Timing& timing, double sure_bound);

  // The lines of one stretch of keying, in the order they were keyed.
  std::vector<HeardLine> read(std::span<const KeyingEvidence::Step> steps,
                              int samples_per_step, double sample_rate,
                              Pauses pauses) const;

  // How a run of characters (a frame, a word) was heard against the rivals
  // of `search`'s alphabet: the least margin of its characters and of every
  // pair of neighbours, the probability that any of them is wrong, and the
  // steps of lost audio where they were weighed. The gaps' unit in steps
  // tells how far the run's ends reach into the silence around it.
  struct Confidence {
    double margin;
    double wrong;
    int lost;
  };
  // `marks`: the evidence's marks as `search` worked them out, where it did
  // (none: worked out here).
  static Confidence confidence(const MorseViterbi& search, const MarkEvidence& evidence,
                               std::span<const MorseViterbi::Character> characters,
                               double gap_steps_per_unit,
                               const MorseViterbi::Marks* marks = nullptr);
  // The steps of lost audio where a run's characters are weighed.
  static int lost_around(const MarkEvidence& evidence,
                         std::span<const MorseViterbi::Character> characters,
                         double gap_steps_per_unit);
  static double margin(const MorseViterbi& search, const MarkEvidence& evidence,
                       std::span<const MorseViterbi::Character> characters,
                       double gap_steps_per_unit) {
    return confidence(search, evidence, characters, gap_steps_per_unit).margin;
  }

 private:
  // The frame keyed over the steps `keyed`, read again as one over them
  // and a little either side, within `room`.
  // What was measured of it goes with it, for the verdict, which waits for
  // the keying beside it.
  HeardLine read_frame(std::span<const KeyingEvidence::Step> steps, int samples_per_step,
                       double sample_rate, StepRange keyed, StepRange room, Pauses pauses,
                       FrameMeasure& measure) const;
  MorseViterbi::Text hear_frame(const MorseViterbi::Marks& part) const;

  double gap_steps_per_unit_;
  double sure_bound_;
  MorseViterbi all_;
  MorseViterbi hex_;
};

// The log's line for `line`, heard at `time` ("[HH:MM:SS] "): a sure line
// as it was heard, any other as a "#" line that says what was heard, why it
// is not sure and how likely it is to be right, which the decoder skips.
std::string log_text(std::string_view time, const HeardLine& line);

}  // namespace cw::listen
