// The master volume modplay plays and renders at. The card adds its voices
// at unity gain and clips the sum to 16 bits, and the sound unit's own
// choice for the channel count leaves a four-channel song of loud samples
// no room: by default modplay plays the song through in virtual time, as a
// render would, and takes the largest master volume, no higher than the
// unit's choice, at which no sample reaches the ends of the 16-bit range.
//
// Each pass costs as much as a render, so the search makes few. It starts
// with a survey at the unit's choice, which hears (and renders) every step
// up to its first clipped sample and then one step in sixteen, with the few
// steps after a loud one (the card does not mix what no one hears): a song
// that does not clip there is rendered by the survey itself. Every pass
// meters the card's sum before its clip: the next factor is the one the
// meter readings predict (the sum's level in octaves is close to linear in
// the factor). A pass that clips ends at its first clipped sample, since
// that settles it. A factor predicted to clip is only checked, at the steps
// of the pass below it loud enough to clip one factor higher and from just
// before its loudest moment. A render is made on the full passes
// themselves, so the pass at the chosen factor is the render.
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/host.h"
#include "platform/machine.h"
#include "sound/sound.h"
#include "tools/modplay/modplay.h"
#include "tools/modplay/session.h"

namespace modplay {

namespace {

constexpr machine::Time kStep = 10 * kMillisecond;  // a render's step: the progress and the stop
constexpr uint8_t kAutomaticVolume = 0xFF;            // StartMusic: the unit's choice
// After its first clip the survey hears one step in this many: enough to
// find the song's level and its loudest moment for the prediction, since a
// pass at a wrong prediction now ends at its first clip (on the test
// corpus 16 cost the least of 4 to 64).
constexpr uint32_t kSurveyEvery = 16;
// It also hears the few steps after one that comes near the loudest it has
// heard: a loud passage lasts longer than a step, and its top is seldom the
// very step sampled (a prediction from too low a reading costs a pass that
// clips).
constexpr double kNearLoudest = 0.9;
constexpr uint32_t kStepsAfterLoud = 3;
// What it missed can only be louder: its reading is taken this much higher
// for the prediction (about a quarter of a factor step).
constexpr double kSurveyAllowance = 1.03;
// How far a render's sound may lag behind its steps (see PassProgram).
constexpr machine::Time kRenderLag = 100 * kMillisecond;
// A check starts listening this long before the loudest moment it aims at.
constexpr machine::Time kCheckLead = 50 * kMillisecond;
// The highest sum that reaches no end of the range (the output rounds it).
constexpr double kHighestUnclipped = 32766.0;
// The sum's change per factor step for a voice at full volume, in octaves
// (about 1.1 dB): the first prediction's slope, before two passes give one.
constexpr double kOctavesPerStep = 0.18;
// A step this loud would reach the limit one factor step higher: a check
// of the factor above hears such steps of the pass below first, since the
// earliest one that clips settles the check soonest.
const double kLoudStep = kHighestUnclipped * std::exp2(-kOctavesPerStep);

// What one pass asks.
struct Plan {
  uint8_t factor = 0;          // 0: the unit's choice
  bool measure = true;         // count clipped samples up to the first wrap or end
  bool stopAtClip = false;     // the first clipped sample is the answer
  bool survey = false;         // after its first clip, hear one step in kSurveyEvery
  machine::Time listenFrom = 0;  // a check hears nothing before this,
  const std::vector<uint32_t>* loudSteps = nullptr;  // but for these steps
  PassRender* render = nullptr;  // fed every frame it wants; dropped at the first clip of a survey or a stopping pass
};

// What it found.
struct Found {
  bool loaded = false;
  uint16_t channels = 0;
  uint64_t clipped = 0;
  double peak = 0;           // the sum's largest magnitude before the clip
  machine::Time peakAt = 0;  // the start of the step it came in
  bool heardAll = true;      // every step it measured was heard
  bool rendered = false;     // the render got the whole pass
  std::vector<uint32_t> loudSteps;  // the heard steps at kLoudStep or above, in order
};

// What a meter reading over the sound from `from` to `to` tells: the
// loudest moment starts no later than `from`, and every step it touches
// may be a loud one.
void Metered(machine::Time from, machine::Time to, double peak);

// Samples at either end of the 16-bit range (a loop the compiler
// vectorises, with 256-bit vectors too where the processor has them).
#if defined(__x86_64__) && defined(__linux__)
__attribute__((target_clones("avx2", "default")))
#endif
uint64_t Clipped(const int16_t* samples, size_t n) {
  // Counted in 16-bit lanes, a block at a time that cannot overflow them.
  constexpr size_t kBlock = 0x8000;
  uint64_t total = 0;
  for (size_t at = 0; at < n; at += kBlock) {
    const size_t end = std::min(n, at + kBlock);
    uint16_t count = 0;
    for (size_t i = at; i < end; ++i) count = uint16_t(count + (uint16_t(samples[i] + 32767) >= 65534));
    total += count;
  }
  return total;
}

// The card's output to the render while it renders, and to the clip count
// while the pass measures and listens.
class PassSink : public machine::AudioSink {
 public:
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override {
    if (rendering) output->OnAudio(stereo, frames, rate);
    const machine::Time from = FrameTime(framesSeen, rate);
    framesSeen += frames;
    if (!hearing) return;
    // The card meters its frames before it hands them on: only frames
    // whose sum went past the highest unclipped one can hold clipped
    // samples.
    const double peak = machine::TakeCardMixPeak();
    if (peak > kHighestUnclipped) clipped += Clipped(stereo, 2 * frames);
    if (timed) {
      Metered(from, FrameTime(framesSeen, rate), peak);
    } else {
      stepPeak = std::max(stepPeak, peak);
    }
  }
  // The meter's reading over the step just run.
  double TakeStepPeak() {
    const double peak = std::max(stepPeak, machine::TakeCardMixPeak());
    stepPeak = 0;
    return peak;
  }
  void Finish() override {
    if (output != nullptr) output->Finish();
  }
  bool Listening() const override { return rendering || hearing; }

  machine::AudioSink* output = nullptr;  // the render's, if the pass makes one
  bool rendering = false, hearing = false;
  // The frames' own times tell where the meter readings belong, not the
  // step in which the card hands them on: set while the card's sound lags
  // behind the steps, when every frame from the start comes here.
  bool timed = false;
  uint64_t framesSeen = 0;
  uint64_t clipped = 0;
  double stepPeak = 0;  // the meter's reading taken by OnAudio since the step began
  machine::Time closeUntil = 0;  // a survey hears every step before this

 private:
  static machine::Time FrameTime(uint64_t frames, double rate) {
    return machine::Time(double(frames) / rate * double(machine::kPicosecondsPerSecond));
  }
};

Plan plan;
Found found;
PassSink* passSink = nullptr;

void Metered(machine::Time from, machine::Time to, double peak) {
  if (plan.survey && peak >= kNearLoudest * found.peak) passSink->closeUntil = from + (1 + kStepsAfterLoud) * kStep;
  if (peak >= kLoudStep) {
    for (uint32_t step = uint32_t(from / kStep); machine::Time(step) * kStep < to; ++step) {
      if (found.loudSteps.empty() || found.loudSteps.back() < step) found.loudSteps.push_back(step);
    }
  }
  if (peak > found.peak) {
    found.peak = peak;
    found.peakAt = from;
  }
}

// One of the steps a check hears before its listenFrom.
bool LoudStep(machine::Time at) {
  return plan.loudSteps != nullptr && std::binary_search(plan.loudSteps->begin(), plan.loudSteps->end(), at / kStep);
}

// Whether the pass hears the step starting at `at`.
bool Heard(machine::Time at, const PassSink& sink) {
  const bool sampled = !plan.survey || sink.clipped == 0 || (at / kStep) % kSurveyEvery == 0 || at < sink.closeUntil;
  return (at >= plan.listenFrom || LoudStep(at)) && sampled;
}

// The steps from `at` on that the pass will not hear, at least one: a
// stretch no one listens to is run in one advance (at most kLeap steps, so
// that a quit request is still seen soon), which saves the clock's and the
// card's work at every step's end.
constexpr uint32_t kLeap = 64;
uint32_t UnheardSteps(machine::Time at, const PassSink& sink) {
  uint32_t steps = 0;
  while (steps < kLeap && !Heard(at + steps * kStep, sink)) ++steps;
  return std::max(steps, 1u);
}

int PassProgram() {
  if (!LoadSong()) return 1;
  found.loaded = true;
  found.channels = sound::GetChannelsUsed();
  masterVolume = plan.factor;
  if (plan.render != nullptr) plan.render->Begin();
  StartSong();
  PassSink& sink = *passSink;
  const machine::Time limit = Picoseconds(kMaxRenderSeconds);
  if (plan.measure) machine::TakeCardMixPeak();
  // A survey's render, or a stopping pass's, is dropped at its first clip.
  auto dropped = [&] { return (plan.stopAtClip || plan.survey) && sink.clipped > 0; };
  bool rendering = plan.render != nullptr;
  // A pass that renders every step lets the card's sound lag behind its
  // steps, so that the mixing runs from one of the player's port accesses
  // to the next. What lags is flushed before the render or the hearing
  // changes, so that every frame is taken as its own step's would be. A
  // survey lags up to its first clip: after it, it changes what it hears
  // step by step. The sink files its readings by the frames' times while
  // the sound lags.
  sink.timed = rendering;
  if (sink.timed) machine::SetOutputLag(kRenderLag);
  for (machine::Time done = 0;;) {
    if (sink.timed && plan.survey && sink.clipped > 0) {
      machine::FlushOutput();
      machine::SetOutputLag(0);
      sink.timed = false;
    }
    const bool stopped = plan.stopAtClip && sink.clipped > 0;
    const bool measuring = plan.measure && done < limit && sound::GetSongLoops() == 0 && !stopped;
    const bool going = rendering && !dropped() && plan.render->Going(done);
    const bool hearing = measuring && Heard(done, sink);
    if (sink.timed && (going != sink.rendering || hearing != sink.hearing)) machine::FlushOutput();
    rendering = going;
    sink.rendering = rendering;
    sink.hearing = hearing;
    if (measuring && !sink.hearing) found.heardAll = false;
    if (stopped || (!measuring && !rendering) || machine::QuitRequested()) break;
    const machine::Time from = done;
    if (rendering) {
      done += std::min(kStep, plan.render->Left(done));
    } else {
      done += (sink.hearing ? 1 : UnheardSteps(done, sink)) * kStep;
    }
    machine::AdvanceBy(done - from);
    const double peak = plan.measure ? sink.TakeStepPeak() : 0;
    if (sink.hearing && !sink.timed) Metered(from, done, peak);
  }
  found.clipped = sink.clipped;
  found.rendered = plan.render != nullptr && !dropped() && !machine::QuitRequested();
  sink.rendering = sink.hearing = false;
  sound::StopMusic();
  sound::ReleaseMusic();
  return 0;
}

// The sound unit as a fresh program has it. A started song leaves its mark
// (the card reset at the next load sets the voices' volume from the
// player's volume table), so each pass, and the run after them, starts
// from here to sound as the song does on its own.
void FreshUnit() { sound::ResetUnit(); }

// One pass on a machine of its own; found.loaded false when the song does
// not load.
Found RunPass(const Plan& asked) {
  PassSink sink;
  if (asked.render != nullptr) sink.output = &asked.render->sink();
  machine::MachineConfig config = ConfigFor(machine::TimeMode::Virtual);
  config.audioSink = &sink;
  plan = asked;
  found = Found{};
  passSink = &sink;
  const uint8_t played = masterVolume;
  FreshUnit();
  const int code = machine::Run(config, PassProgram);
  FreshUnit();
  passSink = nullptr;
  masterVolume = played;
  if (code != 0) found.loaded = false;
  return found;
}

// A pass at `factor` that feeds `render` (or none).
Found PassWith(uint8_t factor, PassRender* render, bool measure) {
  Plan p;
  p.factor = factor;
  p.render = render;
  p.measure = measure;
  return RunPass(p);
}

// A factor the search has heard: whether it clips, and its meter reading.
struct Point {
  int factor = 0;
  double peak = 0;
  machine::Time peakAt = 0;
  bool measured = false;  // peak read over the whole song
  std::vector<uint32_t> loudSteps;  // of a measured point
};

// The largest factor below `high` predicted not to clip, from the level at
// `high` and a slope (octaves per step) between the two points when both
// were measured; at most `low` when `low` is predicted to be the answer.
int Predict(const Point& low, const Point& high) {
  double slope = kOctavesPerStep;
  if (low.measured && high.measured && low.peak > 0 && high.peak > low.peak)
    slope = std::log2(high.peak / low.peak) / (high.factor - low.factor);
  const double over = high.peak > 0 ? std::log2(high.peak / kHighestUnclipped) : 1;
  const int steps = int(std::ceil(std::max(over, 0.0) / slope - 1e-9));
  return high.factor - std::max(steps, 1);
}

// The search between a factor that does not clip (`low`, or one below the
// lowest) and one that does (`high`). Every full pass at a factor that may
// be the answer carries a render when renders are made.
class Search {
 public:
  Search(Point low, Point high, const RenderMaker& make) : low_(low), high_(high), make_(make) {}

  // The answer: the largest factor that does not clip, or the lowest when
  // every one does; false when a pass was interrupted or did not load.
  bool Run() {
    while (high_.factor - low_.factor > 1) {
      const int predicted = Predict(low_, high_);
      if (low_.measured && predicted <= low_.factor && Check(low_.factor + 1)) continue;
      if (!Full(std::clamp(predicted, low_.factor + 1, high_.factor - 1))) return false;
    }
    return true;
  }
  // A full pass at `f`, which may be the answer: it carries a render when
  // renders are made. False when it was interrupted or did not load.
  // Above the lowest factor it ends at its first clipped sample.
  bool Full(int f) {
    std::unique_ptr<PassRender> render = make_ ? make_() : nullptr;
    Plan p;
    p.factor = uint8_t(f);
    p.render = render.get();
    p.stopAtClip = f != kLowestVolume;
    const Found r = RunPass(p);
    if (render != nullptr && render->Broken()) {
      render_ = std::move(render);
      broken_ = true;
      return false;
    }
    if (!r.loaded || machine::QuitRequested()) return false;
    const bool measured = !(p.stopAtClip && r.clipped > 0);
    const Point point{f, r.peak, r.peakAt, measured, measured ? r.loudSteps : std::vector<uint32_t>{}};
    if (r.clipped > 0) {
      high_ = point;
      if (f == kLowestVolume) lowestClipped_ = r.clipped;
    } else {
      low_ = point;
    }
    if (r.clipped == 0 || f == kLowestVolume) render_ = std::move(render);
    return true;
  }

  // The survey's render when the survey settled it: the unit's choice does
  // not clip.
  void Keep(std::unique_ptr<PassRender> render) { render_ = std::move(render); }
  Point low() const { return low_; }
  // Samples clipped at the lowest factor, when every factor clips.
  uint64_t lowestClipped() const { return lowestClipped_; }
  // A render's write failed; its render is the one kept, to say why.
  bool broken() const { return broken_; }
  std::unique_ptr<PassRender> TakeRender() { return std::move(render_); }

 private:
  // A check of a factor predicted to clip: heard at the loud steps below it
  // and from just before the loudest moment there. True when it settled
  // the question.
  bool Check(int f) {
    Plan p;
    p.factor = uint8_t(f);
    p.stopAtClip = true;
    p.listenFrom = std::max<machine::Time>(0, low_.peakAt - kCheckLead);
    p.loudSteps = &low_.loudSteps;
    const Found r = RunPass(p);
    if (!r.loaded || r.clipped == 0) return false;
    high_ = Point{f, 0, 0, false, {}};
    return true;
  }

  Point low_, high_;
  const RenderMaker& make_;
  std::unique_ptr<PassRender> render_;
  uint64_t lowestClipped_ = 0;
  bool broken_ = false;
};

// The one pass at a given volume: a render needs no count of its clipped
// samples.
bool GivenVolume(Loudness& loudness, const RenderMaker& make, std::unique_ptr<PassRender>* kept) {
  std::unique_ptr<PassRender> render = make ? make() : nullptr;
  const Found r = PassWith(options.volume, render.get(), !make);
  if (!r.loaded) return false;
  loudness = {options.volume, UnitVolume(r.channels), r.clipped};
  if (kept != nullptr) *kept = std::move(render);
  return true;
}

}  // namespace

uint8_t UnitVolume(uint16_t channelsUsed) { return sound::UnitMasterVolume(channelsUsed); }

uint8_t StartVolume(uint8_t factor) {
  // The argument is the factor less 16; FFh asks the unit to choose.
  return factor == 0 ? kAutomaticVolume : uint8_t(factor - kLowestVolume);
}

bool ChooseVolume(Loudness& loudness, const RenderMaker& make, std::unique_ptr<PassRender>* kept) {
  if (options.volume != 0) return GivenVolume(loudness, make, kept);
  std::unique_ptr<PassRender> surveyRender = make ? make() : nullptr;
  Plan survey;
  survey.survey = true;
  survey.render = surveyRender.get();
  const Found r = RunPass(survey);
  if (surveyRender != nullptr && surveyRender->Broken()) {
    if (kept != nullptr) *kept = std::move(surveyRender);
    return true;
  }
  if (!r.loaded) return false;
  loudness = {};
  loudness.unitVolume = UnitVolume(r.channels);
  if (machine::QuitRequested()) return true;
  // What the survey heard clip does clip; if it heard none, the unit's
  // choice is tried first, below one above it taken to clip. A survey that
  // heard the whole song without a clip has settled it, and made its render.
  const bool settled = r.clipped == 0 && r.heardAll && (surveyRender == nullptr || r.rendered);
  const Point high = r.clipped > 0 ? Point{loudness.unitVolume, r.peak * kSurveyAllowance, r.peakAt, false, {}}
                                   : Point{loudness.unitVolume + 1, 0, 0, false, {}};
  const Point low = settled ? Point{loudness.unitVolume, r.peak, r.peakAt, true, {}}
                            : Point{kLowestVolume - 1, 0, 0, false, {}};
  Search search(low, high, make);
  if (settled) search.Keep(std::move(surveyRender));
  surveyRender.reset();  // dropped: its file goes before the next pass starts one
  const bool searched = (r.clipped > 0 || settled || search.Full(loudness.unitVolume)) && search.Run();
  // A pass cut short by a quit request leaves the caller to end.
  if (!searched && !machine::QuitRequested() && !search.broken()) return false;
  const Point chosen = search.low();
  loudness.volume = uint8_t(std::max<int>(chosen.factor, kLowestVolume));
  loudness.clipped = chosen.factor < kLowestVolume ? search.lowestClipped() : 0;
  if (kept != nullptr) *kept = search.TakeRender();
  return true;
}

std::unique_ptr<PassRender> RenderAt(uint8_t factor, const RenderMaker& make) {
  std::unique_ptr<PassRender> render = make();
  if (!PassWith(factor, render.get(), false).loaded) return nullptr;
  return render;
}

}  // namespace modplay
