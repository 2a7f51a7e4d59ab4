// Random numbers from ten independent streams of one generator (the
// Wichmann-Hill combination of three multiplicative congruential
// generators), normal deviates by the polar method, and the chain of job
// seeds that unseeded streams are seeded from.
//
// The streams and the normal-deviate cache live in the blocks q7kcrn and
// q7vcrv, the time of the last checkpoint in the block process.  Stream
// numbers run 1..10; any other number throws std::out_of_range.
#pragma once
#include <cstdint>

namespace ostrel {

// Fills values[0] .. values[n-1] with the next n uniform numbers of the
// stream and stores its advanced states.  n < 1 draws nothing.
void q7urnm(double* values, int32_t n, int32_t stream);

// Seeds the stream from seed.  A zero seed leaves a seeded stream running
// (used := 0) and seeds an unseeded one from the job seed (used := the job
// seed); a non-zero seed restarts the stream (used := 0).
void q7ursi(int32_t seed, int32_t stream, int32_t& used);

// One normal deviate with mean 0 and variance v, from the stream named by
// q7kcrn.normal_stream.  Deviates come in pairs: every second call returns
// the deviate kept from the call before.
double q7vnrv(double v);

// One standard normal deviate (q7vnrv(1.0)) from the given stream; the
// stream q7vnrv draws from afterwards is the one it drew from before, also
// when the stream number is refused.
double normal_deviate(int32_t stream);

// The job seed after a stream was seeded from `seed`: |17 seed| - seed div 7
// in 32-bit arithmetic, the division toward zero.
int32_t next_job_seed(int32_t seed);

}  // namespace ostrel
