#pragma once

// Makes test recordings of a beacon, with the truth of what was sent and
// when: machine-keyed Morse on a tone, and what a receiver adds to it. The
// keyed tone may restart its phase at every element or let it wander, use
// Farnsworth spacing and slow key edges, wander, drift and fade; the channel
// adds white noise at a given signal-to-noise ratio, a steady carrier, a
// second keyed signal and short dropouts; the recording may be cut short
// inside the last frame. What a real receiver delivers besides: bursts of
// static, another station keying plain text, a satellite pass's Doppler
// curve, heavy weight and hand keying, an AGC that pumps the noise up
// between marks, a mains buzz and an echo. The same channel can be laid over
// a recording that another program made (impair_recording).

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cw::listen {

// Another tone beside the beacon's, at `offset_hz` from it, its power
// `level_db` against the beacon's while keyed.
struct ExtraTone {
  double offset_hz;
  double level_db;
};

// A stretch of the recording in which the receiver's audio is lost (silent).
struct Dropout {
  double start_s;
  double length_s;
};

// Static crashes: bursts of wide-band noise of 1 to 20 ms at random times,
// `rate_per_s` of them a second on average, each `level_db` above the
// noise's power (give or take kBurstLevelSpreadDb).
struct Bursts {
  double rate_per_s;
  double level_db;
};
constexpr Bursts kDefaultBursts{.rate_per_s = 0.3, .level_db = 25};
constexpr double kBurstLevelSpreadDb = 5;
constexpr double kShortestBurstS = 0.001;
constexpr double kLongestBurstS = 0.020;

// A satellite pass's Doppler curve: the tone sweeps down by `sweep_hz` over
// the recording along the range rate of a straight pass at constant speed,
// closest in the recording's middle, where it changes fastest, by
// `steepest_hz_per_s`. The tone given is the one at closest approach.
struct Doppler {
  double sweep_hz;
  double steepest_hz_per_s;
};
constexpr Doppler kDefaultDoppler{.sweep_hz = 800, .steepest_hz_per_s = 6};

// A receiver's AGC: the gain follows the audio's level, falling within
// `attack_s` when it rises and rising again within `release_s` when it
// falls, so that the noise comes up between marks.
struct Agc {
  double attack_s;
  double release_s;
};
constexpr Agc kDefaultAgc{.attack_s = 0.050, .release_s = 0.300};

// A mains buzz: harmonics of about kMainsHz, each at `level_db` against the
// tone, up to the receiver's passband's top, placed so that one of them lies
// `offset_hz` from the tone.
struct Buzz {
  double offset_hz;
  double level_db;
};
constexpr Buzz kDefaultBuzz{.offset_hz = 3, .level_db = 0};
constexpr double kMainsHz = 50;

// An echo of the whole signal, `delay_s` late, `level_db` against it.
struct Echo {
  double delay_s;
  double level_db;
};
constexpr Echo kDefaultEcho{.delay_s = 0.120, .level_db = -6};

// Keying as a heavy hand or a keyer set to weight sends it: a dot
// `dot_units` long, a dash `dash_dots` dots, every gap shorter by what the
// dot gained. The standard keying is 1 and 3.
struct Weight {
  double dot_units = 1;
  double dash_dots = 3;
};
constexpr Weight kHeavyWeight{.dot_units = 1.2, .dash_dots = 3.5};

// How a keyed oscillator's phase behaves from one element to the next.
enum class Phase {
  kContinuous,  // one oscillator that runs on while the key is up
  kRestarts,    // starts again from zero at every element
  kWanders,     // runs on, but steps by a random angle between elements
};

// Where the recording ends, when not after the last pause.
enum class Cut {
  kNone,
  kFileEnds,   // the file ends inside the last frame's last character
  kToneStops,  // the tone stops there; the noise goes on to the end
};

struct RecordingSpec {
  int sample_rate = 8000;
  double tone_hz = 700;
  double wpm = 20;  // the speed of the characters
  // The overall speed when slower than `wpm`: the gaps between characters
  // and words are lengthened so that a word of 50 units (PARIS) takes as
  // long as at this speed, the characters keep theirs (Farnsworth). 0: none.
  double effective_wpm = 0;
  // The time a key edge takes to rise or fall (raised cosine).
  double edge_s = 0.004;
  Phase phase = Phase::kContinuous;
  // With Phase::kWanders, the standard deviation of the step between
  // elements.
  double phase_step_rad = 0.5;
  // The tone's power while the key is down against the noise's in 2500 Hz.
  double snr_db = 10;
  // The tone wanders by up to this much, once every drift_period_s; its
  // fastest change is 2 pi drift_hz / drift_period_s a second.
  double drift_hz = 0;
  double drift_period_s = 20;
  // And drifts steadily by this much a second (a satellite's Doppler).
  double drift_hz_per_s = 0;
  // The amplitude falls and rises by this share, once every fade_period_s.
  double fade_depth = 0;
  double fade_period_s = 9;
  Weight weight{};
  // Each element and gap is longer or shorter by this share of a unit
  // (standard deviation).
  double jitter = 0;
  // Hand keying: the speed wanders slowly by this share (standard
  // deviation) and the gaps between characters and words are uneven by as
  // much; 0: a machine's keying.
  double hand = 0;
  int transmissions = 3;
  // Each transmission starts with "DE" and a call sign.
  bool call_signs = true;
  // The share of frames that carry a mode code other than the normal "02",
  // as a receiver log holds now and then.
  double other_mode_share = 0;
  double lead_s = 1.5;   // noise before the first transmission
  double pause_s = 3.0;  // between transmissions, and after the last
  Cut cut = Cut::kNone;
  std::optional<ExtraTone> carrier{};  // a steady line that never keys
  // Another station keying its own transmissions (same speed, other texts).
  std::optional<ExtraTone> second_signal{};
  // Another station keying plain text (random words, neither frames nor
  // call signs), this far from the beacon and this much stronger.
  std::optional<ExtraTone> station{};
  std::vector<Dropout> dropouts{};
  // This many more dropouts, of 60 to 500 ms each, at random places.
  int random_dropouts = 0;
  std::optional<Bursts> bursts{};
  std::optional<Doppler> doppler{};
  std::optional<Agc> agc{};
  std::optional<Buzz> buzz{};
  std::optional<Echo> echo{};
  std::uint64_t seed = 1;
};

// The most transmissions a recording holds: more than a day's at 20 WPM.
// Their keying is planned whole (about 20 kB a transmission) while the
// samples are made in blocks.
constexpr int kMostTransmissions = 2000;
// The longest recording of noise alone [s]: a day.
constexpr double kLongestNoiseS = 86400;

// What is wrong with a recording's settings, naming the value; empty when
// it can be made.
std::string settings_problem(const RecordingSpec& spec);

// One word or frame sent, and when its first element began.
struct Sent {
  double start_s;  // NaN where unknown (another program's recording)
  std::string text;
  bool frame;
  bool whole = true;   // false: cut short by the recording's end
  bool beacon = true;  // false: sent by the second signal or the station
};

struct Recording {
  int sample_rate;
  std::vector<float> samples;  // within -1 to 1
  std::vector<Sent> sent;
  std::vector<Dropout> dropouts;  // every dropout laid over it, in order
  std::vector<Dropout> bursts{};  // every burst of static, in order
};

// A recording made a block at a time, so that one of any length is made in
// the same memory: its truth first (what was sent, the dropouts and the
// bursts; no samples), then its samples in order. The same samples whatever
// the blocks.
class RecordingStream {
 public:
  // A recording made to `spec` (settings that settings_problem accepts).
  static RecordingStream make(const RecordingSpec& spec);
  RecordingStream(RecordingStream&&) noexcept;
  RecordingStream& operator=(RecordingStream&&) noexcept;
  ~RecordingStream();

  const Recording& truth() const;
  std::size_t size() const;  // its samples in all
  // Fills `out` with the next samples; gives how many (0 at the end).
  std::size_t read(std::span<float> out);

  // What it is made of, known to the generator alone (which makes one
  // here and in impair_stream).
  struct State;
  explicit RecordingStream(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

// A recording made to `spec` (settings that settings_problem accepts), whole.
Recording generate_recording(const RecordingSpec& spec);

// Where another program's recording is read from, a block at a time: fills
// the span's start and gives how many samples it filled (0 at the end).
using SampleSource = std::function<std::size_t(std::span<float>)>;
SampleSource source_of(std::span<const float> samples);

// What impairing another program's recording needs to know of it first, read
// through once (its length, its tone and its keyed level), or the problem
// that stops it: samples that are not numbers, no tone, a Doppler curve that
// does not fit.
struct Measured {
  double tone_hz = 0;
  double amplitude = 0;
  std::size_t total = 0;
  std::string problem{};
};
Measured measure_recording(const SampleSource& source, int sample_rate,
                           const RecordingSpec& spec);

// The recording that `measured` describes, read again from its start from
// `source` as the stream is read, with the channel of impair_recording laid
// over it: the same memory for any length.
RecordingStream impair_stream(SampleSource source, const Measured& measured,
                              int sample_rate, const RecordingSpec& spec,
                              std::vector<Sent> sent);

// Lays the channel that `spec` sets (noise at its SNR, fading, wandering and
// drift, carrier, second signal, dropouts) over `clean`, the keyed tone of
// another program at `sample_rate`, without noise; `sent` is what it holds.
// The tone and its level are measured from the recording. Its keying, speed
// and phase are its own: the keying settings serve only the second
// signal. Gives the problem instead when the recording holds no tone to
// measure.
struct Impaired {
  std::optional<Recording> recording;
  std::string problem;
};
Impaired impair_recording(std::span<const float> clean, int sample_rate,
                          const RecordingSpec& spec, std::vector<Sent> sent);

// The words of a text given to another program, in order, as sent: frames
// are the words of 46 hexadecimal digits; "|" commands are skipped.
std::vector<Sent> sent_of_text(const std::string& text);

// Writes the truth: a line per word sent, "START<TAB>KIND<TAB>TEXT", START
// in seconds ("-" where unknown), KIND "frame" or "word", "cut-frame" or
// "cut-word" for the last one cut short, "other-frame" or "other-word" for
// the second signal's and the station's; and a line per dropout,
// "START<TAB>dropout<TAB>LENGTH", and per burst, "START<TAB>burst<TAB>LENGTH".
// False on a write error.
bool write_truth(const Recording& recording, std::FILE* file);

}  // namespace cw::listen
