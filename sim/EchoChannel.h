// Multipath echoes as they reach a receiver: each echo a band-limited,
// phase-rotated, fractionally delayed copy of the whole transmitted 525-line
// signal (picture, porches, sync, vertical blanking), then noise and the
// digitiser's quantisation. Independent of the canceller: nothing here knows
// how the filter lays out its own stream.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace corv::sim {

// One line of the 525-line signal sampled at 13.5 MHz (858 samples, 63.56 us),
// counted from the first picture sample: the 720 digital-active samples, then
// the front porch up to the half-amplitude point of the sync's leading edge
// (16 samples, as the 720-sample active line places it), the sync pulse
// (4.7 us: 64 samples), and the back porch with breezeway and burst (58
// samples, 122 from the sync edge to the next picture sample).
constexpr double kSampleRateMHz = 13.5;
constexpr int kLineSamples = 858;
constexpr int kPictureSamples = 720;
constexpr int kFrontPorchSamples = 16;
constexpr int kSyncSamples = 64;
constexpr int kBackPorchSamples = 58;
constexpr int kSyncStart = kPictureSamples + kFrontPorchSamples;  // 736
// A frame is two fields of 263 and 262 lines. Each field starts with 21
// vertical-blanking lines (black with horizontal sync; the equalising and
// broad pulses lie far beyond any echo), then its 240 picture lines, then
// blanking to the end of the field. The first field carries the even rows
// (0, 2, ..., 478), the second the odd rows.
constexpr int kFieldLines[2] = {263, 262};
constexpr int kFrameLines = 525;
constexpr int kBlankingLinesBefore = 21;
constexpr int kFrameWidth = 720;
constexpr int kFrameHeight = 480;

// Levels in the filter's 12-bit units: black 256 (8-bit 16), white 3760
// (8-bit 235); 100 IRE span black to white.
constexpr int kBlackLevel = 256;
constexpr int kWhiteLevel = 3760;

// The band limit of an echo's path. Each shape is a response with its -3 dB
// point at the bandwidth asked for; all but RcTail, Skewed, Dispersive,
// Cluster, LongTail, Bessel, DelayRipple, Elliptic, MinPhase, Feeder, Trap,
// TwoPath and Mismatch are zero-phase.
enum class ChannelShape {
    Flat,         // not band-limited: every frequency up to 6.75 MHz passes
    Binomial,     // sinc^4: four cascaded moving averages, binomial smoothing's limit
    Gaussian,     // exp(-a f^2)
    Ringing,      // raised-cosine roll-off: flat pass band, about 6 % step overshoot
    Butterworth,  // maximally flat of order 4 (zero-phase): a sharper knee
    RcTail,       // two real poles (causal, a trailing tail), centred on its centroid
    Chebyshev,    // order 4 with 1 dB pass-band ripple (zero-phase): a steep edge, ripple in the band
    Skewed,       // third-order Butterworth with its own phase (causal): the ringing trails, the group delay
                  // peaks near the band edge; centred on its centroid
    Dispersive,   // Gaussian magnitude, the phase of a second-order all-pass: the group delay climbs by 4 to 6.5
                  // samples from DC to just inside the band edge, so the band's parts arrive apart
    Cluster,      // two arrivals, the later 0.6 of the earlier, 0.22 / fc samples apart (fc the bandwidth in
                  // cycles a sample: 2 samples at 1.5 MHz; any farther and the pair alone would fall below
                  // -3 dB inside the band), through a Gaussian: one smeared echo with a trough beyond the band;
                  // centred on its centroid
    Notch,        // a transmission zero at 1.2 (wide bands) to 1.8 (narrow) times the band edge, then a
                  // stop-band lobe of -19 dB (order-3 denominator, two zeros, zero-phase): elliptic-like
    Tilted,       // a high-frequency shelf: 0.3 of the echo passes at every frequency, the rest Gaussian
                  // low-passed (zero-phase): a sharp small echo riding on a soft large one
    Maxflat,      // maximally flat of order 10 (zero-phase): flat almost to the edge, then a cliff
    RootCosine,   // root-raised-cosine, roll-off 0.35 (zero-phase): a Nyquist channel's half, -3 dB at its centre
    LongTail,     // minimum-phase (causal, discrete-time): two real poles and a low shelf whose pole lies 50 times
                  // lower, so 0.15 of the echo trails off over 18 (at 5 MHz) to 36 (at 1.5 MHz) samples; its
                  // main pulse is centred on the delay and the tail trails it, so that the whole response's
                  // centroid lies 2.5 to 5.5 samples later
    Bessel,  // fourth-order Bessel (linear phase in the band, group delay within 2 % of DC's up to the edge): a gentle
             // roll-off and a step with no overshoot to speak of; centred on its centroid
    DelayRipple,  // second-order Butterworth magnitude under an all-pass whose phase is 0.15 sin(2 pi f T), T =
                  // 1.5 / fc samples rounded (fc in cycles a sample): the group delay ripples by +-0.15 T about
                  // the delay, about one and a half periods across the band, as a mistuned IF filter's does; the
                  // band's parts arrive apart, with paired echoes of 0.075 the echo T samples before (same sign)
                  // and after (opposite sign); centred on its main pulse
    Vsb,          // an echo off a vestigial-sideband carrier: the quadrature part of a rotated echo grows from
                  // nothing at DC to all of it at 0.75 MHz (the receiver's Nyquist slope), where the lone upper
                  // sideband begins; magnitude cos(pi f / 4 fc), a gentle roll-off to nothing at twice the edge
    Elliptic,     // fourth-order elliptic (Cauer) with its own phase (causal): 0.5 dB of ripple in the band, a cliff
                  // (below -26 dB by 1.3 fc), two transmission zeros and a stop band 36 dB down; the step
                  // overshoots by about 20 %, the ringing trails; centred on its centroid
    MinPhase,     // fourth-order Butterworth with its own phase (causal, minimum-phase): the step overshoots by 12
                  // (narrow bands) to 20 % (wide, where the bilinear map steepens the phase), the ringing all
                  // trails; centred on its centroid
    Peaking,      // a mistuned antenna's tilt (zero-phase): (1 + 1.5 x^2) exp(-b x^4), x = f / fc, lifts the band
                  // by 2.3 dB at 0.62 fc before it rolls off; edges come back sharpened, the step overshooting by
                  // about 16 % on both sides
    Feeder,       // a reflection that has run along a long coaxial feeder: the skin effect's loss, 2 dB at the edge
                  // and growing as sqrt(f), with its own minimum phase, exp(-k sqrt(j f)), then 1 dB more of a
                  // Gaussian's: the pulse keeps a sharp front and trails a slow t^-3/2 tail (a step creeps up to
                  // its level over hundreds of samples, never overshooting); centred on its peak
    Saw,          // an IF's surface-acoustic-wave filter, linear in phase (zero-phase here): order-6 skirts and a pass
                  // band that ripples by 0.8 dB with a period the device fixes (1 / 12 cycles a sample), so wider
                  // bands hold more ripples; in time, copies of 0.022 the echo 12 samples either side
    Trap,         // a reflection off a series-resonant load matched at resonance (a trap, a resonant stub): the
                  // reflection (1 - x^2) / (1 - x^2 + j x / 2) on the bilinear map's axis, a Gaussian 2.5 times
                  // wider after it, so the echo falls through a true null at 1.1 (wide bands) to 1.3 (narrow)
                  // times its edge, its phase turning by half a cycle there, and returns above it; causal,
                  // ringing after; centred on its centroid
    TwoPath,      // a reflection that comes back twice, off two faces of one building: a second copy 4 samples
                  // (0.3 us) after the first at 0.15 of it, both through an order-8 skirt; the pass band ripples
                  // as a comb by 2.6 dB (DC on top, troughs at 1.69 and 5.06 MHz whatever the bandwidth), its
                  // phase ripples with it; centred on its centroid
    Mismatch,     // an echo brought down a feeder mismatched at both ends, the two reflections' product -0.15:
                  // a train of copies a round trip (8 samples, 0.59 us) apart, each -0.15 times the one before,
                  // through an order-8 skirt; the pass band rises by 2.6 dB over DC at odd multiples of 0.84 MHz
                  // whatever the bandwidth; centred on its centroid
};
constexpr ChannelShape kAllShapes[] = {
    ChannelShape::Flat,        ChannelShape::Binomial,   ChannelShape::Gaussian,  ChannelShape::Ringing,
    ChannelShape::Butterworth, ChannelShape::RcTail,     ChannelShape::Chebyshev, ChannelShape::Skewed,
    ChannelShape::Dispersive,  ChannelShape::Cluster,    ChannelShape::Notch,     ChannelShape::Tilted,
    ChannelShape::Maxflat,     ChannelShape::RootCosine, ChannelShape::LongTail,  ChannelShape::Bessel,
    ChannelShape::DelayRipple, ChannelShape::Vsb,        ChannelShape::Elliptic,  ChannelShape::MinPhase,
    ChannelShape::Peaking,     ChannelShape::Feeder,     ChannelShape::Saw,       ChannelShape::Trap,
    ChannelShape::TwoPath,     ChannelShape::Mismatch};

// Lower-case names ("flat", "binomial", "gaussian", "ringing", "butterworth",
// "rctail", "chebyshev", "skewed", "dispersive", "cluster", "notch",
// "tilted", "maxflat", "rootcosine", "longtail", "bessel", "delayripple",
// "vsb", "elliptic", "minphase", "peaking", "feeder", "saw", "trap",
// "twopath", "mismatch"), as --echo takes them.
const char *ShapeName(ChannelShape shape);
bool ParseShape(const std::string &name, ChannelShape &shape);

// Highest bandwidth a band-limited shape accepts (just below 6.75 MHz, the
// Nyquist frequency); 0 means not band-limited.
constexpr double kMaxBandwidthMHz = 6.5;

// One echo. The delay is in 13.5 MHz samples along the transmitted signal,
// fractional allowed; negative is a pre-echo. The echo adds
//   gain * (cos(phase) * LP(s) + sin(phase) * Hilbert(LP(s)))
// delayed by `delay`, where s is the transmitted signal minus blanking (black
// without setup: the receiver restores it at the back porch) and LP the
// channel shape with its -3 dB point at bandwidthMHz (0: not band-limited).
// The delay is where the path's impulse response is centred (its centroid;
// for LongTail, its main pulse's; for Feeder, whose tail has none, its
// peak), so a band limit does not move the echo.
// (For Vsb the quadrature part fades in over the Nyquist slope.)
//
// Flutter: the path changes from frame to frame, as an aircraft's echo does
// while it moves. In frame t the gain is gain x (1 + flutterGain x w) and the
// phase phaseDeg + flutterDeg x w, w = sin(2 pi t / flutterFrames +
// flutterStartDeg): over ten frames the echo wanders slowly.
struct EchoPath {
    double delay = 0;
    double gain = 0;
    double bandwidthMHz = 0;
    double phaseDeg = 0;
    ChannelShape shape = ChannelShape::Binomial;
    double flutterGain = 0;  // share of the gain, below 1
    double flutterDeg = 0;
    double flutterFrames = 12;
    double flutterStartDeg = 0;
};

// The path as it is in frame t (flutter applied, no flutter left).
EchoPath AtFrame(const EchoPath &path, uint64_t frame);

// What the receiver adds. Every kind has the standard deviation asked for.
enum class NoiseKind {
    Gaussian,   // white
    Coloured,   // Gaussian, first-order low-passed along each line (neighbours correlate by 0.6), as a
                // band-limited IF leaves it
    Impulsive,  // one sample in a thousand a spike of +-12 sigma (0.144 of the power), white Gaussian the rest:
                // ignition or switching clicks
    Streaky,    // half the power an offset that holds for a whole row (a new one each row and frame), white
                // Gaussian the rest: streaks along the lines, as hum bars or a wandering clamp leave them
};
const char *NoiseKindName(NoiseKind kind);  // "gaussian", "coloured", "impulsive", "streaky"
bool ParseNoiseKind(const std::string &name, NoiseKind &kind);

// Everything between the transmitter and the capture card.
struct Reception {
    std::vector<EchoPath> echoes;
    double noiseSigma8 = 0;  // in 8-bit codes (16 units at 12 bits), over the picture
    NoiseKind noiseKind = NoiseKind::Gaussian;
    uint64_t seed = 1;  // noise: the same seed and frame index give the same noise
    int bits = 8;       // the capture's code width, 8 to 16
    // Sync tip below blanking, and black above blanking (7.5 for NTSC-M with
    // setup, 0 without), in IRE: blanking 0, white 100.
    double syncDepthIre = 40;
    double setupIre = 0;
    // Line-timing jitter, as a tape played without a time-base corrector
    // leaves it: each line's whole signal (echoes included) sampled this many
    // samples early or late at most, wandering from line to line (a
    // first-order process, correlation 0.9 a line, sigma a third of the
    // peak, clipped at the peak), anew each frame from the seed. 0: none.
    double jitterSamples = 0;
    // A carrier that leaks in after the echoes (co-channel or a nearby
    // transmitter's beat): a sine of toneIre peak at toneMHz, continuous
    // along the transmitted signal, its phase from the seed, drifting by
    // toneDriftDeg each frame. 0: none.
    double toneIre = 0;
    double toneMHz = 0;
    double toneDriftDeg = 0;
    // A video recorder's head switch, just before each field's vertical
    // sync: the field's last headSwitchLines picture lines, and the blanking
    // after them, come late (negative: early), the first by the jump, each
    // after it by 0.75 of the line before as the receiver's line lock pulls
    // them back. The jump is headSwitchSamples times 0.75 to
    // 1.25, anew each field from the seed; it adds to the jitter. 0: none.
    double headSwitchSamples = 0;
    int headSwitchLines = 0;
    // A receiver's gain control pumping: the whole received signal (echoes
    // and carrier included, about blanking, before the noise) scaled by
    // 1 + agcShare sin(2 pi t / agcFrames + start), t in frames running on
    // from sample to sample through the clip, so the gain wanders from frame
    // to frame and a little from the top of a frame to its bottom; the start
    // from the seed. 0: none.
    double agcShare = 0;
    double agcFrames = 0;
};

// The timing error of each line of a frame (kFrameLines values, in samples)
// that Receive applies for this reception and frame: the jitter and the
// head switch.
std::vector<double> LineJitter(const Reception &reception, uint64_t frameIndex);

// The received picture of a channel, one frame at a time. Building it designs
// the channel's response once; Receive may be called from several threads.
class Receiver {
public:
    // Throws std::invalid_argument for a bandwidth outside 0 to
    // kMaxBandwidthMHz, |delay| of 20 lines or more, a flutter gain outside
    // 0 to 1 or period not positive, bits outside 8 to 16, a negative noise
    // sigma or sync depth, a jitter outside 0 to 4 samples, a tone below 0 or
    // above 10 IRE or of a frequency outside 0 to 6.75 MHz, a head switch of
    // more than 40 samples or over lines outside 0 to 240, a gain pumping
    // by a share outside 0 to 0.5 or over a period below 1 frame.
    explicit Receiver(const Reception &reception);

    // One 720 x 480 frame of 12-bit luma (row-major, black 256) as transmitted
    // in, the frame as the capture card delivers it out: quantised to
    // `bits`-bit codes clamped to 0 .. 2^bits - 1, then converted to 12-bit
    // units as the host converts them (shifted left up to 12 bits, rounded
    // half up beyond). The frame index selects the noise. Throws
    // std::invalid_argument for a frame of another size.
    std::vector<int16_t> Receive(const std::vector<int16_t> &luma, uint64_t frameIndex) const;

    // The received picture before noise and quantisation, 12-bit units; the
    // frame index selects the flutter and the jitter.
    std::vector<double> Analog(const std::vector<int16_t> &luma, uint64_t frameIndex = 0) const;

    const Reception &Parameters() const { return reception_; }

private:
    Reception reception_;
    std::vector<std::complex<double>> response_;  // steady echoes only, bins 0 .. N/2 of the frame signal
    // Each fluttering echo's response at unit gain, in phase and in
    // quadrature, to be weighted frame by frame.
    struct Wandering {
        EchoPath path;
        std::vector<std::complex<double>> inPhase, quadrature;
    };
    std::vector<Wandering> wandering_;
};

// Receiver(r).Receive(luma, frameIndex); designs the channel every call.
std::vector<int16_t> Receive(const std::vector<int16_t> &luma, const Reception &r, uint64_t frameIndex);

// The frequency response of one echo path (delay and gain included) at f
// cycles per sample, 0 <= f <= 0.5.
std::complex<double> PathResponse(const EchoPath &path, double f);

// The transmitted frame as one signal of 525 x 858 samples, in transmission
// order, in 12-bit units relative to blanking, the back-porch level the
// receiver restores (picture: luma - 256 + setup; blanking 0; sync tip
// -syncDepth). Echoes act on this signal.
std::vector<double> TransmittedFrame(const std::vector<int16_t> &luma, const Reception &r);

// Where picture row m, column 0 lies in TransmittedFrame.
int SignalIndexOfRow(int row);

}  // namespace corv::sim
