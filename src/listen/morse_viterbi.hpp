#pragma once

// Finds the most likely Morse text in a stretch of keying evidence: a Viterbi
// search over the timing of machine-keyed Morse, in which every element and
// gap lasts its nominal number of units (with room for jitter), every
// character is one of a given alphabet, and words are parted by long gaps.
//
// The evidence comes in time steps, several a unit: for any run of steps,
// the log likelihood ratio that it is one mark against no tone. A path's
// score is the sum of the evidence of its marks, less a penalty for every
// element or gap whose length strays from the nominal one, and a cost for
// every character and word.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "listen/keying_evidence.hpp"
#include "listen/keying_timing.hpp"

namespace cw::listen {

class MorseViterbi {
 public:
  // `alphabet`: the characters that may be sent; `steps_per_unit`: how many
  // evidence steps make one unit of the elements and of the gaps within a
  // character; `gap_steps_per_unit`: one unit of the gaps between characters
  // and words (more than `steps_per_unit` where they are stretched,
  // Farnsworth spacing; 0: the same).
  MorseViterbi(std::string_view alphabet, double steps_per_unit,
               double gap_steps_per_unit = 0);
  // How long each element and gap usually lasts [evidence steps].
  using Timing = KeyingTiming;
  MorseViterbi(std::string_view alphabet, const Timing& timing);

  struct Character {
    char character;
    int first_step;  // where its first mark begins
    int end_step;    // where its last mark ends
  };
  struct Text {
    std::string text;                   // words parted by single blanks
    std::vector<Character> characters;  // without the blanks
    std::vector<StepRange> marks;       // every mark's steps
    double score = 0;
  };

  // The evidence of every mark the search may take, by the step where it
  // ends and its length: worked out once where the same evidence is
  // searched again at another cost of a character.
  class Marks {
   public:
    int steps() const { return steps_; }
    // The marks ending at `end`, by length (0 where none may be).
    const double* ending(int end) const {
      return values_.data() + static_cast<std::size_t>(end) * (longest_ + 1);
    }

   private:
    friend class MorseViterbi;
    int steps_ = 0;
    int longest_ = 0;
    std::vector<double> values_;
  };
  Marks marks(const MarkEvidence& evidence) const;

  // The best text for `evidence`. Without `word_gaps` the text is one word.
  // A `character_bonus` above 0 makes every character cheaper, so that the
  // text grows longer; below 0, dearer.
  Text decode(const MarkEvidence& evidence, bool word_gaps,
              double character_bonus = 0) const;
  Text decode(const Marks& marks, bool word_gaps, double character_bonus = 0) const;

  // Where in a run of characters (a word, a frame) one stands: at the first
  // the keying may have begun inside another character, at the last it may
  // have stopped inside one (a fade, a tone that ends, a recording cut
  // short), so that only that character's end or start was keyed.
  struct RunEnds {
    bool first;
    bool last;
  };
  // How a character was heard against its rivals: every other character
  // (at the ends of a run, every end or start of one, too), no character at
  // all, and its own marks keyed out of time, where each may lie anywhere
  // in `room` (the steps from half-way to one neighbour to half-way to the
  // other). Less where the evidence there holds keying that no character
  // explains (a mark cut short by a dropout). Audio lost there is not
  // weighed here: the verdict refuses it outright.
  struct Judged {
    // How much better its best fit is than the best rival's [log
    // likelihood].
    double margin;
    // The probability that another character (or none), not it, was keyed
    // there: every such rival weighed by its likelihood, not only the best.
    double wrong;
    // The probability that its own marks were keyed out of time. Slow key
    // edges or a keyer's weight put every character of a frame out of time
    // alike, not each by chance: a frame weighs only its worst.
    double untimed = 0;
  };
  // Where the characters either side of it stand: the steps where the one
  // before ends and the one after begins (kNoNeighbour: none in the run).
  // The character and every rival then pay for the gaps that their marks
  // leave to them: a rival one element longer squeezes the gap beside it,
  // which the keying of the neighbours tells as surely as its own marks.
  static constexpr int kNoNeighbour = -1;
  struct Neighbours {
    int before_end;
    int after_first;
  };
  Judged judge(const MarkEvidence& evidence, const Character& c, StepRange room,
               RunEnds ends = {false, false},
               Neighbours neighbours = {kNoNeighbour, kNoNeighbour}) const;
  // The same, with the evidence's marks worked out already (by this
  // search's marks()).
  Judged judge(const Marks& marks, const Character& c, StepRange room,
               RunEnds ends = {false, false},
               Neighbours neighbours = {kNoNeighbour, kNoNeighbour}) const;
  double margin(const MarkEvidence& evidence, const Character& c, StepRange room,
                RunEnds ends = {false, false}) const {
    return judge(evidence, c, room, ends).margin;
  }
  // How much better two neighbouring characters fit their steps than any one
  // character over both: the margin by which they were heard as two, and
  // the probability that they were one.
  Judged judge_pair(const MarkEvidence& evidence, const Character& a,
                    const Character& b) const;
  Judged judge_pair(const Marks& marks, const Character& a, const Character& b) const;
  double pair_margin(const MarkEvidence& evidence, const Character& a,
                     const Character& b) const {
    return judge_pair(evidence, a, b).margin;
  }
  // How much better a character fits its steps than any two characters
  // with a character's gap between them: the margin by which it was heard
  // as one, and the probability that it was two (a gap within it that
  // jitter stretched, or that a burst's hole left weak enough for an
  // element that was never keyed).
  Judged judge_split(const MarkEvidence& evidence, const Character& c) const;
  Judged judge_split(const Marks& marks, const Character& c) const;

 private:
  // The alphabet as a tree of patterns: node 0 is the empty pattern; every
  // other node is its parent's pattern and one more element.
  struct Node {
    int parent;
    bool dash;       // the element that leads here
    char character;  // the character whose pattern ends here, or 0
    bool has_children;
  };
  struct Range {
    int min;
    int max;
    double nominal;
    // The length of which the spread below the nominal one is a share; 0:
    // the nominal itself.
    double below = 0;
    // Where the keying's own spread of this length was measured, its
    // standard deviation above the nominal length and below [steps], in
    // place of the share of the lengths above; 0: not measured.
    double deviation = 0;
    double deviation_below = 0;
    // penalty() of every length up to max, worked out once: the search
    // asks for them at every step.
    std::vector<double> penalties{};
  };

  double penalty(const Range& range, int steps) const;
  void tabulate(Range& range) const;
  // The search's arrays over one stretch of evidence; the forward pass
  // fills them, the trace back reads the best path from them.
  struct Trellis;
  void forward(const Marks& marks, bool word_gaps, float character_cost,
               Trellis& trellis) const;
  Text trace_back(const Trellis& trellis) const;
  // How far a character's first and last mark may lie from where they were
  // heard, for its margins.
  int fit_slack() const;
  // The steps a character heard over [first, end) is fitted to, the slack
  // either side, and the evidence of every mark within them, by where it
  // starts and how long it is: worked out once for all the characters
  // fitted there.
  struct Stretch {
    int from;
    int span;
    int slack;
    int longest;
    std::vector<double> marks;
    // Where given, what the first mark's start and the last mark's end
    // cost at each step (0 to span): the gaps they leave to neighbours.
    std::vector<double> lead{}, trail{};
    std::size_t at(int start, int length) const {
      return static_cast<std::size_t>(start) * (longest + 1) + length;
    }
  };
  Stretch stretch(const MarkEvidence& evidence, int first, int end, int slack) const;
  Stretch stretch(const Marks& marks, int first, int end, int slack) const;
  // The steps of a stretch, its marks to be filled in.
  Stretch empty_stretch(int steps, int first, int end, int slack) const;
  // The best fit of one character's pattern to a stretch, with its first
  // mark starting within the slack of the stretch's start and its last
  // ending within the slack of its end.
  struct Fit {
    double score;   // the evidence of its marks and the timing penalties
    double timing;  // the penalty of its worst element's or gap's length (0 or less)
  };
  Fit fit(const Stretch& stretch, std::string_view pattern) const;
  // The same, its first element starting as `starts` gives.
  Fit fit(const Stretch& stretch, std::vector<Fit> starts,
          std::string_view pattern) const;
  // The best fit of every pattern of the tree, by node (node 0: none).
  std::vector<Fit> fits(const Stretch& stretch) const;
  // Where a second character may start after a first one whose fits end as
  // `first_ends` gives: after a character's gap, paid for.
  void after_character_gap(const Stretch& stretch, const std::vector<Fit>& first_ends,
                           std::vector<Fit>& starts) const;
  // Where a character's first element may start: within the slack of the
  // stretch's start, at the cost of its lead.
  std::vector<Fit> first_marks(const Stretch& stretch) const;
  // Every node's fits by the step its last element ends at, its first
  // element starting as `starts` gives (node 0): a pattern's fit carries on
  // from its parent's, so that patterns with a common start share its work.
  std::vector<std::vector<Fit>> tree_ends(const Stretch& stretch,
                                          std::vector<Fit> starts) const;
  // The fits of the elements so far, the last ending at each step of a
  // stretch: `before` carried on by one element (`first`: the first).
  void add_element(const Stretch& stretch, const std::vector<Fit>& before, bool first,
                   bool dash, std::vector<Fit>& after) const;
  // The best of those fits whose last element ends within the slack of the
  // stretch's end.
  Fit best_end(const Stretch& stretch, const std::vector<Fit>& ends) const;
  // A character judged over the stretch of its room.
  Judged judge(Stretch room, char character, RunEnds ends, Neighbours neighbours) const;
  // A pair judged over the evidence or its marks worked out already.
  template <typename Evidence>
  Judged judge_pair_over(const Evidence& evidence, const Character& first,
                         const Character& second) const;
  // A character judged against two over its steps.
  template <typename Evidence>
  Judged judge_split_over(const Evidence& evidence, const Character& c) const;
  // The rivals of a reading, weighed together.
  class Rivals;
  // The rivals of two neighbours that split their marks otherwise: two
  // other characters over the pair's stretch `both`, whose node fits are
  // `ends`, the step where one ends and the other begins anywhere (a dot
  // moved across the boundary, a dot lost at one's end and two dots run
  // into a dash at the other's start). Each neighbour's own judge weighs
  // its rivals with the other one where it was heard, each paying for the
  // gap it leaves to it, but not both changed at once with the gap between
  // them in time.
  void add_resplit_rivals(const Stretch& both, const std::vector<std::vector<Fit>>& ends,
                          char first, char second, Rivals& rivals) const;
  // The best fit of any marks at all to a stretch, of any length a mark may
  // have, parted by gaps of any length: what the evidence holds of keying,
  // whatever it spells.
  double free_fit(const Stretch& stretch) const;

  std::vector<Node> nodes_;
  // The nodes where a character's pattern ends, and those with children,
  // in the order of nodes_.
  std::vector<int> character_nodes_, parent_nodes_;
  std::string alphabet_;
  // The patterns of characters keyed in part that no character has: every
  // end (tails) of a pattern of the alphabet, and the node of every start
  // (heads), which the pattern tree holds.
  std::vector<std::string> tails_;
  std::vector<int> head_nodes_;
  std::vector<int> character_node_;  // by the character's code; 0: none
  double steps_per_unit_;
  double spread_;  // the penalty's standard deviation, as a share
  // Whether the keying's own spread was measured (jitter, a hand): lengths
  // known to stray, as the evidence's steps round them, are not out of time.
  bool jitter_measured_;
  Range dot_, dash_, element_gap_, character_gap_;
  // A dash as the reading and the fits allow it: down into the longest
  // dots' lengths (dash_ is the bound of a dot's).
  Range dash_reach_;
  int word_gap_min_;
};

}  // namespace cw::listen
