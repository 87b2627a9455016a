// The context-mixing engine. Every byte is coded as 8 binary decisions, most
// significant bit first. Each context model hashes its context at a byte
// boundary (and again with the first nibble at bit 4) into one shared table
// of 16-byte slots: a check byte and the 15 bit-history states of the
// nibble's binary tree. A state map per model turns a state into a
// probability; the match model predicts the byte that followed the last
// occurrence of the current long context. A gated linear mixer in the
// logistic domain (weight sets chosen by small contexts) combines the
// stretched probabilities, and adaptive probability maps refine the result
// before the binary arithmetic coder (32-bit range, 12-bit probabilities).
// Integer arithmetic only: the same bytes on every machine.
#include "cm.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <sys/mman.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __x86_64__
#include <immintrin.h>
#endif

namespace arc::cm {

namespace {

// ---- logistic helpers: stretch(p) = ln(p/(1-p)), squash = its inverse,
// both scaled: probabilities in 12 bits, the logistic domain in 1/256 units
// clamped to +-2047.
constexpr int kSquashPoints[33] = {1,    2,    4,    6,    10,   17,   27,   45,   74,   120,  194,
                                   311,  488,  747,  1102, 1546, 2048, 2550, 2994, 3349, 3608, 3785,
                                   3902, 3976, 4022, 4051, 4069, 4079, 4086, 4090, 4092, 4094, 4095};

inline int Squash(int d)
{
    if (d > 2047)
        d = 2047;
    if (d < -2047)
        d = -2047;
    int w = d & 127;
    int i = (d >> 7) + 16;
    return (kSquashPoints[i] * (128 - w) + kSquashPoints[i + 1] * w + 64) >> 7;
}

struct Tables {
    short stretch[4096];
    short squash[4095]; // Squash(d) at d + 2047
    // Bit-history states: a pair of bounded counts (zeros, ones) seen in a
    // context; the count of the other bit is partly forgotten on each bit,
    // so the state follows changing data.
    uint8_t next[256][2];
    uint8_t n0[256], n1[256];
    // 1 for a state that has seen only one bit value (the state of a slot
    // never seen aside): its second mixer input.
    uint8_t oneSided[256];
    // A state map's rate at a count n of 0..1023 (StateMap::dt, 64 bits
    // wide for the product it takes) and its count's increment with the
    // limit 1023: the update of the models' states, the table read whole.
    int64_t rate[1024];
    uint32_t more[1024];
    int count = 0;

    static bool Allowed(int a, int b)
    {
        int lo = std::min(a, b), hi = std::max(a, b);
        static const int cap[7] = {30, 20, 12, 8, 6, 6, 6};
        return lo <= 6 && hi <= cap[lo];
    }

    Tables()
    {
        int pi = 0;
        for (int x = -2047; x <= 2047; ++x) {
            int v = Squash(x);
            for (int j = pi; j <= v; ++j)
                stretch[j] = short(x);
            pi = v + 1;
        }
        for (int j = pi; j < 4096; ++j)
            stretch[j] = 2047;
        for (int d = -2047; d <= 2047; ++d)
            squash[d + 2047] = short(Squash(d));

        int index[32][32];
        for (auto& row : index)
            for (int& v : row)
                v = -1;
        // (0,0) is state 0: a slot never seen.
        for (int total = 0; total <= 60; ++total)
            for (int a = 0; a <= total; ++a) {
                int b = total - a;
                if (a < 32 && b < 32 && Allowed(a, b)) {
                    index[a][b] = count;
                    n0[count] = uint8_t(a);
                    n1[count] = uint8_t(b);
                    ++count;
                }
            }
        for (int s = 0; s < count; ++s)
            for (int y = 0; y < 2; ++y) {
                int a = n0[s], b = n1[s];
                if (y) {
                    ++b;
                    if (a > 2)
                        a = a / 2 + 1;
                } else {
                    ++a;
                    if (b > 2)
                        b = b / 2 + 1;
                }
                while (!Allowed(a, b))
                    (y ? b : a)--;
                next[s][y] = uint8_t(index[a][b]);
            }
        for (int s = count; s < 256; ++s)
            next[s][0] = next[s][1] = 0;
        for (int s = 0; s < 256; ++s)
            oneSided[s] = s && (n0[s] == 0 || n1[s] == 0);
        for (int n = 0; n < 1024; ++n) {
            rate[n] = 32768 / (n + n + 3);
            more[n] = n < 1023;
        }
    }
};

const Tables kTables;
inline const Tables& T() { return kTables; }

inline int Stretch(int p) { return T().stretch[p]; }
// Squash of a value already within +-2047.
inline int SquashIn(int d) { return T().squash[d + 2047]; }

inline uint64_t Finalize(uint64_t x)
{
    x ^= x >> 31;
    x *= 0x7fb5d329728ea185ull;
    x ^= x >> 27;
    x *= 0x81dadef4bc2dd44dull;
    x ^= x >> 33;
    return x;
}

inline uint64_t Hash(uint64_t tag, uint64_t a, uint64_t b = 0, uint64_t c = 0)
{
    return Finalize(((tag + 1) * 0x9E3779B97F4A7C15ull ^ Finalize(a + 0x632BE59BD9B4E019ull)) +
                    (b + 1) * 0xD6E8FEB86659FD93ull + (c + 7) * 0xA0761D6478BD642Full);
}

// ---- adaptive maps --------------------------------------------------------

// Context -> probability, 22 bits of probability and a 10-bit hit count in
// one word; the rate falls as 1/(n+1.5) down to 1/(limit+1.5).
struct StateMap {
    std::vector<uint32_t> t;
    int dt[1024];
    explicit StateMap(size_t n = 0) : t(n, 1u << 31)
    {
        for (int i = 0; i < 1024; ++i)
            dt[i] = 32768 / (i + i + 3);
    }
    void InitStates(size_t contexts)
    {
        const Tables& tb = T();
        t.resize(contexts * 256);
        for (size_t c = 0; c < contexts; ++c)
            for (int s = 0; s < 256; ++s) {
                uint32_t p = (uint32_t(tb.n1[s]) * 2 + 1) * (1u << 22) / (uint32_t(tb.n0[s] + tb.n1[s]) * 2 + 2);
                t[c * 256 + size_t(s)] = std::min<uint32_t>(p, (1u << 22) - 1) << 10;
            }
    }
    int P(size_t cx) const { return int(t[cx] >> 20); }
    void Update(size_t cx, int y, int limit) { Update(t.data() + cx, y, limit, dt); }
    // The probability stays within [0, 2^22): every step moves it less
    // than the whole way to the bit (dt[n] < 2^14, and the shift rounds
    // down, towards 0 from above and towards -p from below), so it needs
    // no clamp, and the step is added to the word in place; the count's
    // increment stays within its 10 bits (limit <= 1023).
    static void Update(uint32_t* cell, int y, int limit, const int* dt)
    {
        const uint32_t e = *cell;
        const int n = int(e & 1023);
        const int64_t p = e >> 10;
        const int64_t step = ((int64_t(y) << 22) - p) * dt[n] >> 14;
        *cell = e + (uint32_t(step) << 10) + uint32_t(n < limit);
    }
};

// Refines a probability in a context: 33 points over the logistic domain,
// interpolated; the nearer point learns.
struct Apm {
    std::vector<uint16_t> t;
    size_t index = 0;
    explicit Apm(size_t n) : t(n * 33)
    {
        uint16_t row[33];
        for (int j = 0; j < 33; ++j)
            row[j] = uint16_t(Squash((j - 16) * 128) * 16);
        for (size_t i = 0; i < n; ++i)
            std::memcpy(&t[i * 33], row, sizeof row);
    }
    int P(int pr, size_t cx)
    {
        int s = Stretch(pr) + 2048;
        int lo = s >> 7, w = s & 127;
        index = cx * 33 + size_t(lo) + size_t(w >> 6);
        return (t[cx * 33 + size_t(lo)] * (128 - w) + t[cx * 33 + size_t(lo) + 1] * w) >> 11;
    }
    void Update(int y, int rate)
    {
        int g = (y << 16) + (y << rate) - y - y;
        t[index] = uint16_t(t[index] + ((g - int(t[index])) >> rate));
    }
};

// Gated linear mixer: one weight set per selector, chosen by that
// selector's context; with several selectors a final mixer combines them.
// Inputs (the logistic domain, +-2047) and weights (1.0 = 8192, within
// +-4) are 16-bit, so that SSE2, which every x86-64 has, takes eight at a
// time; the plain loops beside give the very same numbers: every product
// pair is summed in 32 bits and shifted right by 8 before it joins the
// total, and a weight saturates at the 16-bit limits.
class Mixer {
public:
    static constexpr int kMaxSelectors = 4;
    void Init(int inputs, std::vector<int> setsPerSelector, int shift)
    {
        n_ = inputs;
        stride_ = (inputs + 7) & ~7;
        x_.assign(size_t(stride_), 0);
        k_ = int(setsPerSelector.size());
        size_t total = 0;
        for (int i = 0; i < k_; ++i) {
            base_[i] = total;
            total += size_t(setsPerSelector[size_t(i)]) * size_t(stride_);
        }
        w_.assign(total, int16_t(8192 / std::max(1, inputs / 2)));
        fw_.assign(8 * size_t(k_), (1 << 16) / k_);
        shift_ = shift;
        wide_ = kAvx2 && stride_ >= 32;
        single_ = k_ == 1 && !wide_;
    }
    void Add(int v) { x_[size_t(nx_++)] = int16_t(v); }
    // Room for the next n inputs, written by the caller in place of n Adds.
    int16_t* Inputs(int n)
    {
        int16_t* x = x_.data() + nx_;
        nx_ += n;
        return x;
    }
    void Select(int i, int cx) { sel_[i] = base_[i] + size_t(cx) * size_t(stride_); }
    // Every bit adds the same n_ inputs; the padding up to stride_ was
    // zeroed by Init and is never written.
    int Mix(int finalCx)
    {
        assert(nx_ == n_);
        const int16_t* x = x_.data();
        if (single_) {
            // One weight set of few inputs: the loops below for it alone.
            const int d = std::clamp(Dot(x, w_.data() + sel_[0], stride_) >> 5, -2047, 2047);
            out_[0] = d;
            pr_[0] = SquashIn(d);
            return pr_[0];
        }
        int dots[kMaxSelectors];
        if (Wide()) {
            DotsAvx2(x, w_.data(), sel_, k_, stride_, dots);
        } else {
            for (int s = 0; s < k_; ++s)
                dots[s] = Dot(x, w_.data() + sel_[s], stride_);
        }
        for (int s = 0; s < k_; ++s) {
            int d = std::clamp(dots[s] >> 5, -2047, 2047);
            out_[s] = d;
            pr_[s] = SquashIn(d);
        }
        if (k_ == 1)
            return pr_[0];
        fsel_ = size_t(finalCx) * size_t(k_);
        int64_t dot = 0;
        for (int s = 0; s < k_; ++s)
            dot += int64_t(out_[s]) * fw_[fsel_ + size_t(s)];
        fpr_ = SquashIn(int(std::clamp<int64_t>(dot >> 16, -2047, 2047)));
        return fpr_;
    }
    void Update(int y)
    {
        if (single_) {
            Train(x_.data(), w_.data() + sel_[0], stride_, ((y << 12) - pr_[0]) * 10 >> (shift_ + 2));
            nx_ = 0;
            return;
        }
        int errs[kMaxSelectors];
        for (int s = 0; s < k_; ++s)
            errs[s] = ((y << 12) - pr_[s]) * 10 >> (shift_ + 2);
        if (Wide()) {
            TrainsAvx2(x_.data(), w_.data(), sel_, k_, stride_, errs);
        } else {
            for (int s = 0; s < k_; ++s)
                Train(x_.data(), w_.data() + sel_[s], stride_, errs[s]);
        }
        if (k_ > 1) {
            int err = ((y << 12) - fpr_) * 3;
            for (int s = 0; s < k_; ++s) {
                int32_t& w = fw_[fsel_ + size_t(s)];
                w = std::clamp(w + ((out_[s] * err + 0x4000) >> 15), -(1 << 22), 1 << 22);
            }
        }
        nx_ = 0;
    }
    static uint64_t MemoryFor(int inputs, uint64_t sets) { return uint64_t((inputs + 7) & ~7) * sets * 2 + 4096; }

private:
    // The AVX2 loops pay for their call from 32 inputs on; fewer take the
    // SSE2 ones inline.
    bool Wide() const { return wide_; }

    // Sum over pairs of ((x[i] w[i] + x[i+1] w[i+1]) >> 8); n a multiple of 8.
    static int Dot(const int16_t* x, const int16_t* w, int n)
    {
#ifdef __SSE2__
        __m128i sum = _mm_setzero_si128();
        for (int i = 0; i < n; i += 8) {
            __m128i p = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i)));
            sum = _mm_add_epi32(sum, _mm_srai_epi32(p, 8));
        }
        sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
        sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
        return _mm_cvtsi128_si32(sum);
#else
        uint32_t sum = 0;
        for (int i = 0; i < n; i += 2)
            sum += uint32_t((int32_t(x[i]) * w[i] + int32_t(x[i + 1]) * w[i + 1]) >> 8);
        return int(sum);
#endif
    }
    // w[i] += round(x[i] err / 65536), saturating; err within +-32767.
    static void Train(const int16_t* x, int16_t* w, int n, int err)
    {
#ifdef __SSE2__
        const __m128i e = _mm_set1_epi16(int16_t(err));
        const __m128i one = _mm_set1_epi16(1);
        for (int i = 0; i < n; i += 8) {
            __m128i xi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
            __m128i d = _mm_mulhi_epi16(_mm_add_epi16(xi, xi), e);
            d = _mm_srai_epi16(_mm_add_epi16(d, one), 1);
            __m128i* wp = reinterpret_cast<__m128i*>(w + i);
            _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), d));
        }
#else
        for (int i = 0; i < n; ++i) {
            int d = ((int32_t(x[i]) * 2 * err) >> 16) + 1 >> 1;
            w[i] = int16_t(std::clamp(w[i] + d, -32768, 32767));
        }
#endif
    }

#ifdef __x86_64__
    // Dot and Train of every weight set (w + sel[s], s < k) in one call,
    // sixteen inputs at a time where the processor has AVX2 (found at run
    // time), every set in one pass over the inputs, which are loaded once
    // for all of them (the sets lie apart: a store to one never reaches
    // another): the same sums and steps in integer lanes, so the order of
    // the additions changes nothing.
    template <int K>
    __attribute__((target("avx2"))) static void Dots(const int16_t* x, const int16_t* w, const size_t* sel, int n,
                                                     int* out)
    {
        const int16_t* ws[K];
        __m256i sum[K];
#pragma GCC unroll 4
        for (int s = 0; s < K; ++s) {
            ws[s] = w + sel[s];
            sum[s] = _mm256_setzero_si256();
        }
        int i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m256i xi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
            for (int s = 0; s < K; ++s) {
                const __m256i p =
                    _mm256_madd_epi16(xi, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ws[s] + i)));
                sum[s] = _mm256_add_epi32(sum[s], _mm256_srai_epi32(p, 8));
            }
        }
        if (i < n) {
            const __m128i xi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
#pragma GCC unroll 4
            for (int s = 0; s < K; ++s) {
                const __m128i p = _mm_madd_epi16(xi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ws[s] + i)));
                sum[s] = _mm256_add_epi32(sum[s], _mm256_zextsi128_si256(_mm_srai_epi32(p, 8)));
            }
        }
#pragma GCC unroll 4
        for (int s = 0; s < K; ++s) {
            __m128i u = _mm_add_epi32(_mm256_castsi256_si128(sum[s]), _mm256_extracti128_si256(sum[s], 1));
            u = _mm_add_epi32(u, _mm_srli_si128(u, 8));
            u = _mm_add_epi32(u, _mm_srli_si128(u, 4));
            out[s] = _mm_cvtsi128_si32(u);
        }
    }
    template <int K>
    __attribute__((target("avx2"))) static void Trains(const int16_t* x, int16_t* w, const size_t* sel, int n,
                                                       const int* err)
    {
        const __m256i one = _mm256_set1_epi16(1);
        int16_t* ws[K];
        __m256i e[K];
        for (int s = 0; s < K; ++s) {
            ws[s] = w + sel[s];
            e[s] = _mm256_set1_epi16(int16_t(err[s]));
        }
        int i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m256i xi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
            const __m256i x2 = _mm256_add_epi16(xi, xi);
            for (int s = 0; s < K; ++s) {
                __m256i d = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(x2, e[s]), one), 1);
                __m256i* wp = reinterpret_cast<__m256i*>(ws[s] + i);
                _mm256_storeu_si256(wp, _mm256_adds_epi16(_mm256_loadu_si256(wp), d));
            }
        }
        if (i < n) {
            const __m128i xi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
            const __m128i x2 = _mm_add_epi16(xi, xi);
            for (int s = 0; s < K; ++s) {
                __m128i d = _mm_srai_epi16(
                    _mm_add_epi16(_mm_mulhi_epi16(x2, _mm256_castsi256_si128(e[s])), _mm256_castsi256_si128(one)), 1);
                __m128i* wp = reinterpret_cast<__m128i*>(ws[s] + i);
                _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), d));
            }
        }
    }
    static void DotsAvx2(const int16_t* x, const int16_t* w, const size_t* sel, int k, int n, int* out)
    {
        switch (k) {
        case 1: return Dots<1>(x, w, sel, n, out);
        case 2: return Dots<2>(x, w, sel, n, out);
        case 3: return Dots<3>(x, w, sel, n, out);
        default: return Dots<4>(x, w, sel, n, out);
        }
    }
    static void TrainsAvx2(const int16_t* x, int16_t* w, const size_t* sel, int k, int n, const int* err)
    {
        switch (k) {
        case 1: return Trains<1>(x, w, sel, n, err);
        case 2: return Trains<2>(x, w, sel, n, err);
        case 3: return Trains<3>(x, w, sel, n, err);
        default: return Trains<4>(x, w, sel, n, err);
        }
    }
    // ARC_CM_PLAIN (any value) keeps the SSE2 loops, so that a machine with
    // AVX2 can show both give the same bytes.
    static bool UseAvx2()
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && !std::getenv("ARC_CM_PLAIN");
    }
    static inline const bool kAvx2 = UseAvx2();
#else
    static void DotsAvx2(const int16_t*, const int16_t*, const size_t*, int, int, int*) {}
    static void TrainsAvx2(const int16_t*, int16_t*, const size_t*, int, int, const int*) {}
    static constexpr bool kAvx2 = false;
#endif

    int n_ = 0, stride_ = 0, nx_ = 0, shift_ = 0, k_ = 0;
    bool wide_ = false;   // the AVX2 loops
    bool single_ = false; // one weight set, in the SSE2 loops
    std::vector<int16_t> x_;
    std::vector<int16_t> w_;
    size_t base_[kMaxSelectors] = {}, sel_[kMaxSelectors] = {};
    int out_[kMaxSelectors] = {}, pr_[kMaxSelectors] = {};
    std::vector<int32_t> fw_;
    size_t fsel_ = 0;
    int fpr_ = 2048;
};

// ---- the predictor --------------------------------------------------------

constexpr int kMaxModels = 64; // every order (24), every other model (18), a picture's (8)
constexpr uint32_t kMaxStride = 1024;
constexpr size_t kApm2 = 1 << 14; // 1 MB: the map is read on every bit, so it should stay in cache
// With kSse3 the second map has a row per order-1 context and bit (4 MB).
size_t Apm2Rows(const Profile& p) { return (p.models & kSse3) ? 1 << 16 : kApm2; }
constexpr size_t kApm3 = 64 * 256;

constexpr int kImageModels = 8, kAudioModels = 5;

// The context models of a block; `most`: of any block of the profile (what
// memory is reserved for).
int ModelCount(const Profile& p, bool most = false)
{
    int m = __builtin_popcount(p.orders);
    if (p.models & kMedia)
        m += most || p.media.kind == Media::kImage ? kImageModels : p.media.kind == Media::kAudio ? kAudioModels : 0;
    if (p.models & kWord)
        m += 2;
    if (p.models & kWord2)
        m += 2;
    if (p.models & kColumn)
        m += 2;
    if (p.models & kSparse)
        m += 5;
    if (p.models & kRecord)
        m += 3;
    if (p.models & kBinary)
        m += 2;
    if (p.models & kIndirect)
        m += 2;
    return m;
}

// Order 1 (and order 2 with kDirect2) has a table of its own, indexed by
// the context bytes rather than hashed: 17 slots per context (the first
// nibble, and the second after each value of the first), 272 bytes.
constexpr size_t kDirectBytes = 17 * 16;
bool DirectOrder2(const Profile& p) { return (p.orders & 2) && (p.models & kDirect2); }
uint64_t DirectBytes(const Profile& p)
{
    return ((p.orders & 1) ? 256 * kDirectBytes : 0) + (DirectOrder2(p) ? 65536 * kDirectBytes : 0);
}

int InputCount(const Profile& p, bool most = false)
{
    int m = ModelCount(p, most) * ((p.models & kTwoInputs) ? 2 : 1);
    return m + 2 + ((p.models & kMatch2) ? 2 : 0) + 1; // match inputs, bias
}

std::vector<int> SelectorSets(const Profile& p)
{
    if (p.models & kMix2)
        return {256, 66, 256, 16 * 8};
    return {256};
}

uint64_t SetsTotal(const Profile& p)
{
    uint64_t n = 0;
    for (int s : SelectorSets(p))
        n += uint64_t(s);
    return n;
}

// A large table of zeros: fresh anonymous memory comes as zero pages, and
// huge pages spare most of the TLB misses of random access over it.
template <typename T>
class ZeroTable {
public:
    ZeroTable() = default;
    ZeroTable(const ZeroTable&) = delete;
    ZeroTable& operator=(const ZeroTable&) = delete;
    ~ZeroTable() { Free(); }
    void Allocate(size_t count)
    {
        Free();
        bytes_ = std::max<size_t>(count * sizeof(T), 4096);
        void* t = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (t == MAP_FAILED) {
            bytes_ = 0;
            throw std::bad_alloc();
        }
        madvise(t, bytes_, MADV_HUGEPAGE);
        p_ = static_cast<T*>(t);
    }
    T* data() const { return p_; }
    T& operator[](size_t i) const { return p_[i]; }

private:
    void Free()
    {
        if (p_)
            munmap(p_, bytes_);
        p_ = nullptr;
    }
    T* p_ = nullptr;
    size_t bytes_ = 0;
};

struct MatchModel {
    int minLen = 7;
    ZeroTable<uint32_t> table;
    uint32_t slot = 0; // where the position of the current context goes, looked up a few bits later
    uint32_t mask = 0;
    uint32_t ptr = 0, len = 0;
    StateMap sm{64 * 2};
    size_t cx = 0;
    int expected = -1; // the bit the match predicts, -1 none

    void Init(int bits, int minimum)
    {
        minLen = minimum;
        table.Allocate(size_t(1) << bits);
        mask = (1u << bits) - 1;
        for (auto& e : sm.t)
            e = 1u << 31;
    }
    static int Bucket(uint32_t n)
    {
        if (n < 16)
            return int(n);
        return std::min(31, 12 + (31 - __builtin_clz(n)));
    }
    // At a byte boundary; buf[0..pos) is known.
    void Byte(const uint8_t* buf, uint32_t pos)
    {
        if (len > 0) {
            if (buf[ptr] == buf[pos - 1] && ptr + 1 < pos) {
                ++ptr;
                if (len < 65535)
                    ++len;
            } else {
                len = 0;
            }
        }
        if (pos < uint32_t(minLen))
            return;
        uint64_t h = 0;
        for (int i = 1; i <= minLen; ++i)
            h = (h + buf[pos - uint32_t(i)] + 1) * 0x100000001B3ull;
        slot = uint32_t(Finalize(h + uint64_t(minLen))) & mask;
        __builtin_prefetch(&table[slot]);
        pending = true;
    }
    // Two bits into the byte, when the slot has come from memory: a new
    // match where there is none, and the slot takes the position.
    void Search(const uint8_t* buf, uint32_t pos)
    {
        if (!pending)
            return;
        pending = false;
        if (len == 0) {
            uint32_t cand = table[slot];
            if (cand > 0 && cand < pos) {
                uint32_t l = 0;
                while (l < 400 && l < cand && buf[cand - 1 - l] == buf[pos - 1 - l])
                    ++l;
                if (l >= uint32_t(minLen)) {
                    len = l;
                    ptr = cand;
                }
            }
        }
        table[slot] = pos;
    }
    // Predicted byte or -1.
    bool pending = false;
    // Its two mixer inputs into x[0], x[1].
    void Inputs(int16_t* x, const uint8_t* buf, int c0, int bits)
    {
        expected = -1;
        if (len > 0) {
            int pb = buf[ptr] | 256;
            if ((pb >> (8 - bits)) == c0) {
                expected = (pb >> (7 - bits)) & 1;
                cx = size_t(Bucket(len)) * 2 + size_t(expected);
                x[0] = int16_t(Stretch(sm.P(cx)));
                int conf = std::min<int>(int(len), 32) * 16;
                x[1] = int16_t(expected ? conf : -conf);
                return;
            }
            len = 0;
        }
        x[0] = x[1] = 0;
    }
    void Update(int y)
    {
        if (expected >= 0)
            sm.Update(cx, y, 1023);
    }
    int State() const { return expected < 0 ? 0 : 1 + Bucket(len) * 2 + expected; } // 0..64
};

size_t Apm2Base(const Profile& p, int c1, int c2)
{
    if (p.models & kSse3)
        return size_t(c1) << 8;
    return size_t(Finalize(uint64_t(c1) << 8 | uint64_t(c2)) & (kApm2 - 256));
}

// The high 64 bits of h * n: an index below n from the hash's top bits (for
// n a power of two the top bits themselves).
inline size_t Scale(uint64_t h, size_t n) { return size_t((unsigned __int128)h * n >> 64); }

// How a profile's models are shared out among lanes: lane k holds the
// context models [first[k], first[k+1]) and its part of the hash table,
// the last lane the match models as well. Each lane depends only on the
// data, never on the mixer, so lanes can run on threads of their own ahead
// of it.
struct Layout {
    static constexpr int kMaxLanes = 7;
    int lanes = 1;
    int first[kMaxLanes + 1] = {};
    uint64_t tableAt[kMaxLanes] = {}, tableBytes[kMaxLanes] = {};
};

// One lane with every model and the whole table: the engine of version 2.
Layout WholeLayout(const Profile& p)
{
    Layout l;
    l.lanes = 1;
    l.first[1] = ModelCount(p);
    l.tableBytes[0] = uint64_t(1) << p.tableBits;
    return l;
}

// The models that have a direct table: the first ones.
int DirectCount(const Profile& p) { return ((p.orders & 1) ? 1 : 0) + (DirectOrder2(p) ? 1 : 0); }

// The work of the models, in rough units: a direct table's model 1, a
// hashed one 2, each match model 3.
int LaneUnits(const Profile& p, bool most)
{
    const int models = ModelCount(p, most), direct = DirectCount(p);
    return direct + 2 * (models - direct) + ((p.models & kMatch2) ? 6 : 3);
}

int LaneCount(const Profile& p, bool most = false)
{
    return std::clamp((LaneUnits(p, most) + 6) / 10, 1, std::min(Layout::kMaxLanes, ModelCount(p, most) + 1));
}

// Lanes of about equal work, the models in their order, the match models
// last; the table shared out by the lanes' hashed models, in pieces of 128
// bytes (a pair of lines). Depends on the profile alone.
Layout LanesLayout(const Profile& p)
{
    Layout l;
    const int models = ModelCount(p), direct = DirectCount(p);
    l.lanes = LaneCount(p);
    const int total = LaneUnits(p, false);
    auto units = [&](int i) { return i < direct ? 1 : 2; };
    int at = 0, sum = 0;
    for (int k = 1; k < l.lanes; ++k) {
        while (at < models && at < models - (l.lanes - 1 - k) && (sum * l.lanes < total * k || at <= l.first[k - 1]))
            sum += units(at++);
        l.first[k] = at;
    }
    l.first[l.lanes] = models;
    const int hashed = models - direct;
    const uint64_t pieces = (uint64_t(1) << p.tableBits) / 128;
    uint64_t given = 0;
    for (int k = 0; k < l.lanes; ++k) {
        const int lo = std::max(l.first[k], direct), hi = std::max(l.first[k + 1], direct);
        uint64_t n = hashed ? pieces * uint64_t(hi - lo) / uint64_t(hashed) : 0;
        if (k == l.lanes - 1 || given + n > pieces)
            n = hi > lo ? pieces - given : 0;
        l.tableAt[k] = given * 128;
        l.tableBytes[k] = n * 128;
        given += n;
    }
    return l;
}

// The context models of one lane: their contexts, slots and state maps,
// and in the last lane the match models. Inputs gives the lane's mixer
// inputs for the next bit; Update takes the bit. The data before the
// current byte is in buf; the lane writes each byte there as it ends only
// when it is told to (a decoder's first lane), otherwise it is there
// already.
class Lane {
public:
    Lane(const Profile& p, uint8_t* buf, const Layout& layout, int lane, uint8_t* table, bool writes)
        : p_(p), buf_(buf), writes_(writes)
    {
        nModels_ = ModelCount(p);
        first_ = layout.first[lane];
        last_ = layout.first[lane + 1];
        match_ = lane == layout.lanes - 1;
        two_ = (p.models & kTwoInputs) != 0;
        table_ = table;
        lines_ = size_t(layout.tableBytes[lane] / 64);
        slots_ = size_t(layout.tableBytes[lane] / 16);
        nibbleSlots_ = (p.models & kNibbleSlots) != 0;
        nDirect_ = DirectCount(p);
        dEnd_ = std::clamp(nDirect_, first_, last_);
        uint64_t directBytes = 0;
        for (int i = first_; i < dEnd_; ++i)
            directBytes += (i == 0 && (p.orders & 1)) ? 256 * kDirectBytes : 65536 * kDirectBytes;
        if (directBytes) {
            directMem_.Allocate(size_t(directBytes));
            uint8_t* d = directMem_.data();
            for (int i = first_; i < dEnd_; ++i) {
                direct_[i] = d;
                d += (i == 0 && (p.orders & 1)) ? 256 * kDirectBytes : 65536 * kDirectBytes;
            }
        }
        sm_.InitStates(size_t(last_ - first_));
        if (match_) {
            mm_.Init(p.matchBits, p.matchMin);
            if (p.models & kMatch2)
                mm2_.Init(std::max(12, p.matchBits - 2), std::max(4, p.matchMin / 2 - 1));
        }
        if (p.models & kIndirect) {
            ind1_.assign(1 << 16, 0);
            ind2_.assign(1 << 16, 0);
        }
        // The first byte's contexts: as if it followed a zero byte, without
        // taking that byte into the history.
        pos_ = 0;
        ContextsFor(0, ctx_);
        for (int i = first_; i < last_; ++i)
            slot_[i] = line_[i] = FindLine(i, ctx_[i]);
    }

    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // Mixer inputs the lane gives each bit.
    int InputCount() const { return (last_ - first_) * (two_ ? 2 : 1) + (match_ ? 2 + ((p_.models & kMatch2) ? 2 : 0) : 0); }

    // The next bit's inputs into x[0..InputCount()); returns the count of
    // its models' slots that have seen the context, and 256 times the
    // match state.
    int Inputs(int16_t* x)
    {
        node_ = bits_ < 4 ? c0_ : ((c0_ & ((1 << (bits_ - 4)) - 1)) | (1 << (bits_ - 4)));
        int hits = 0;
        const Tables& tb = T();
        const size_t node = size_t(node_);
        const int lo = first_, hi = last_;
        const uint32_t* row = sm_.t.data(); // the model's 256 states
        if (two_) {
            // A context that has seen only one bit value so far says so
            // with more weight than its probability alone carries.
#pragma GCC unroll 4
            for (int i = lo; i < hi; ++i, row += 256, x += 2) {
                const uint8_t s = slot_[i][node];
                hits += s != 0;
                const int st = tb.stretch[row[s] >> 20];
                x[0] = int16_t(st);
                x[1] = int16_t(st & -int(tb.oneSided[s])); // no branch: it would miss often
            }
        } else {
            for (int i = lo; i < hi; ++i, row += 256, ++x) {
                const uint8_t s = slot_[i][node];
                hits += s != 0;
                x[0] = int16_t(tb.stretch[row[s] >> 20]);
            }
        }
        if (!match_)
            return hits;
        mm_.Inputs(x, buf_, c0_, bits_);
        if (p_.models & kMatch2)
            mm2_.Inputs(x + 2, buf_, c0_, bits_);
        return hits + 256 * mm_.State();
    }

    // After Inputs, before Update: the slots of the next nibble or byte
    // leave memory while this bit is coded, those of the likelier bit (pr
    // its probability of a 1) and of both when it is in doubt. A slot not
    // fetched here is found all the same, only later, and its hashes are
    // made then.
    void Prefetch(int pr)
    {
        if (bits_ == 3) {
            for (int b = 0; b < 2; ++b) {
                nibMade_[b] = (b ? 4095 - pr : pr) <= 3600;
                if (!nibMade_[b])
                    continue;
                for (int i = first_; i < dEnd_; ++i)
                    __builtin_prefetch(line_[i] + 16 * (1 + ((c0_ * 2 + b) & 15)));
                if (nibbleSlots_)
                    for (int i = dEnd_; i < last_; ++i) {
                        const uint64_t h = NibbleHash(i, c0_ * 2 + b);
                        nib_[b][i] = h;
                        __builtin_prefetch(table_ + Scale(h, slots_) * 16);
                    }
            }
        } else if (bits_ == 7) {
            for (int b = 0; b < 2; ++b) {
                made_[b] = false;
                if ((b ? 4095 - pr : pr) > 3600)
                    continue;
                ContextsFor((c0_ * 2 + b) & 255, next_[b]);
                made_[b] = true;
                const uint64_t* const h = next_[b];
                for (int i = first_; i < dEnd_; ++i)
                    __builtin_prefetch(direct_[i] + size_t(h[i]) * kDirectBytes);
                if (nibbleSlots_)
                    for (int i = dEnd_; i < last_; ++i)
                        __builtin_prefetch(table_ + Scale(h[i], slots_) * 16);
                else
                    for (int i = dEnd_; i < last_; ++i)
                        __builtin_prefetch(table_ + (Scale(h[i], lines_) & ~size_t(1)) * 64);
            }
        }
    }

    // In place of Prefetch when the data is known ahead (packing): at a
    // byte's first bit, after Inputs, the second nibble's hashes and the
    // next byte's contexts for the byte's value c, their slots fetched a
    // byte before they are needed rather than a bit.
    void Ahead(int c)
    {
        const int b4 = (c >> 4) & 1, b8 = c & 1;
        nibMade_[b4] = true;
        nibMade_[b4 ^ 1] = false;
        for (int i = first_; i < dEnd_; ++i)
            __builtin_prefetch(line_[i] + 16 * (1 + (c >> 4)));
        if (nibbleSlots_)
            for (int i = dEnd_; i < last_; ++i) {
                const uint64_t h = NibbleHash(i, 16 | (c >> 4));
                nib_[b4][i] = h;
                __builtin_prefetch(table_ + Scale(h, slots_) * 16);
            }
        made_[b8] = true;
        made_[b8 ^ 1] = false;
        ContextsFor(c, next_[b8]);
        const uint64_t* const h = next_[b8];
        for (int i = first_; i < dEnd_; ++i)
            __builtin_prefetch(direct_[i] + size_t(h[i]) * kDirectBytes);
        if (nibbleSlots_)
            for (int i = dEnd_; i < last_; ++i)
                __builtin_prefetch(table_ + Scale(h[i], slots_) * 16);
        else
            for (int i = dEnd_; i < last_; ++i)
                __builtin_prefetch(table_ + (Scale(h[i], lines_) & ~size_t(1)) * 64);
    }

    void Update(int y)
    {
        {
            // Locals: the stores into the slots are bytes, which could
            // alias any member, so the compiler would read them again on
            // every model.
            const Tables& tb = T();
            const size_t node = size_t(node_);
            const int lo = first_, hi = last_;
            const int64_t yBit = int64_t(y) << 22;
            const uint8_t* const next = &tb.next[0][y]; // next[2 * state]
            uint32_t* row = sm_.t.data();               // the model's 256 states
            // Unrolled, here and for the inputs: the loop's own steps are
            // a good part of a model's few instructions (by two here,
            // where a profile of few models loses by more).
#pragma GCC unroll 2
            for (int i = lo; i < hi; ++i, row += 256) {
                uint8_t* s = slot_[i] + node;
                const size_t st = *s;
                // StateMap::Update(row + st, y, 1023, sm_.dt)
                uint32_t* const cell = row + st;
                const uint32_t e = *cell;
                const size_t n = e & 1023;
                *cell = e + (uint32_t((yBit - int64_t(e >> 10)) * tb.rate[n] >> 14) << 10) + tb.more[n];
                *s = next[2 * st];
            }
        }
        if (match_) {
            mm_.Update(y);
            if (p_.models & kMatch2)
                mm2_.Update(y);
        }
        c0_ = c0_ * 2 + y;
        ++bits_;
        if (bits_ == 8) {
            if (!made_[y])
                ContextsFor(c0_ & 255, next_[y]); // a surprise: not made at the seventh bit
            if (writes_)
                buf_[pos_] = uint8_t(c0_);
            ++pos_;
            c0_ = 1;
            bits_ = 0;
            ByteUpdate(y);
        } else if (bits_ == 4) {
            for (int i = first_; i < dEnd_; ++i)
                slot_[i] = line_[i] + 16 * (1 + (c0_ & 15));
            if (nibbleSlots_) {
                if (!nibMade_[y])
                    for (int i = dEnd_; i < last_; ++i)
                        nib_[y][i] = NibbleHash(i, c0_);
                for (int i = dEnd_; i < last_; ++i)
                    slot_[i] = FindSlot(nib_[y][i]);
            } else {
                for (int i = dEnd_; i < last_; ++i)
                    slot_[i] = FindNibble(line_[i], c0_ & 15);
            }
        } else if (bits_ == 2 && match_) {
            mm_.Search(buf_, pos_);
            if (p_.models & kMatch2)
                mm2_.Search(buf_, pos_);
        }
    }

private:
    uint8_t B(uint32_t k) const { return pos_ >= k ? buf_[pos_ - k] : 0; }

    // The table is lines of 64 bytes, four slots of 16: a check byte and the
    // 15 bit-history states of a nibble's binary tree. A context names two
    // lines side by side (one 128-byte pair); slot 0 of its line holds the
    // first nibble, slots 1..3 the second nibble after three of the first
    // nibble's values (the check byte: the value + 1). A line or slot not
    // found replaces the one with the fewest bits seen at its root. One
    // line per context and byte: the second nibble costs no memory access.
    // With kNibbleSlots: model i's hash of the second nibble after the
    // first, c0 = 16..31 (the first nibble with its leading 1).
    uint64_t NibbleHash(int i, int c0) const { return Finalize(ctx_[i] + uint64_t(c0) * 0x9E3779B97F4A7C15ull); }

    static int Priority(const uint8_t* slot)
    {
        const Tables& tb = T();
        return tb.n0[slot[1]] + tb.n1[slot[1]];
    }

    // With kNibbleSlots the table is slots of 16 bytes, each nibble hashed
    // on its own, a slot found among three side by side (one line): more
    // contexts in the same memory, two reads per byte.
    uint8_t* FindSlot(uint64_t h)
    {
        size_t i = Scale(h, slots_);
        uint8_t chk = uint8_t(h);
        uint8_t* s0 = table_ + i * 16;
        if (s0[0] == chk)
            return s0;
        uint8_t* s1 = table_ + (i ^ 1) * 16;
        if (s1[0] == chk)
            return s1;
        uint8_t* s2 = table_ + (i ^ 2) * 16;
        if (s2[0] == chk)
            return s2;
        uint8_t* r = s0;
        if (Priority(s1) < Priority(r))
            r = s1;
        if (Priority(s2) < Priority(r))
            r = s2;
        std::memset(r, 0, 16);
        r[0] = chk;
        return r;
    }

    uint8_t* FindLine(int model, uint64_t h)
    {
        if (model < nDirect_)
            return direct_[model] + size_t(h) * kDirectBytes;
        if (nibbleSlots_)
            return FindSlot(h);
        return FindHashedLine(h);
    }
    uint8_t* FindHashedLine(uint64_t h)
    {
        size_t i = Scale(h, lines_);
        uint8_t chk = uint8_t(h);
        uint8_t* a = table_ + i * 64;
        if (a[0] == chk)
            return a;
        uint8_t* b = table_ + (i ^ 1) * 64;
        if (b[0] == chk)
            return b;
        uint8_t* r = Priority(b) < Priority(a) ? b : a;
        std::memset(r, 0, 64);
        r[0] = chk;
        return r;
    }

    static uint8_t* FindNibble(uint8_t* line, int nibble)
    {
        uint8_t tag = uint8_t(nibble + 1);
        uint8_t* r = line + 16;
        for (int k = 1; k <= 3; ++k) {
            uint8_t* s = line + 16 * k;
            if (s[0] == tag)
                return s;
            if (Priority(s) < Priority(r))
                r = s;
        }
        std::memset(r, 0, 16);
        r[0] = tag;
        return r;
    }

    static bool Letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 128; }

    // The contexts of the byte after the current one (at pos_), were the
    // current one c: the history as it will be, without changing it.
    // Context m of the next byte, made only for the lane's own models.
    template <class F>
    void Set(uint64_t* ctx, int m, F&& make) const
    {
        if (m >= first_ && m < last_)
            ctx[m] = make();
    }

    void ContextsFor(int c, uint64_t* ctx) const
    {
        const uint32_t pos = pos_ + 1;
        auto V = [&](uint32_t k) -> uint32_t { return k == 1 ? uint32_t(c) : B(k - 1); };
        uint64_t w0 = word0_, w1 = word1_, w2 = word2_;
        if (Letter(c)) {
            w0 = (w0 + uint64_t((c >= 'A' && c <= 'Z') ? c + 32 : c) + 1) * 0x2F0F3C5A1Bull;
        } else if (w0) {
            w2 = w1;
            w1 = w0;
            w0 = 0;
        }
        int m = 0;
        uint64_t h = 0;
        // The lane's models are [first_, last_): it stops after its last.
        for (uint32_t k = 1; k <= 24 && (p_.orders >> (k - 1)) && m < last_; ++k) {
            h = (h + V(k) + 1) * 0x100000001B3ull + k;
            if (p_.orders >> (k - 1) & 1) {
                Set(ctx, m, [&] { return m < nDirect_ ? (k == 1 ? uint64_t(c) : uint64_t(V(2)) << 8 | uint64_t(c)) : Hash(k, h); });
                ++m;
            }
        }
        if (p_.models & kWord) {
            Set(ctx, m++, [&] { return Hash(100, w0, uint64_t(c)); });
            Set(ctx, m++, [&] { return Hash(101, w0, w1); });
        }
        if (m >= last_)
            return;
        if (p_.models & kWord2) {
            Set(ctx, m++, [&] { return Hash(102, w0, w2); });
            Set(ctx, m++, [&] { return Hash(103, w0, w1, w2); });
        }
        if (m >= last_)
            return;
        if (p_.models & kColumn) {
            uint32_t start = lineStart_, prev = prevLine_;
            if (c == '\n') {
                prev = start;
                start = pos;
            }
            uint32_t col = pos - start;
            uint32_t at = prev + col;
            uint32_t above = at < start ? (at == pos_ ? uint32_t(c) : buf_[at]) : 0;
            Set(ctx, m++, [&] { return Hash(104, above, std::min<uint32_t>(col, 255)); });
            Set(ctx, m++, [&] { return Hash(105, above, uint64_t(c)); });
        }
        if (m >= last_)
            return;
        if (p_.models & kSparse) {
            Set(ctx, m++, [&] { return Hash(106, V(2)); });
            Set(ctx, m++, [&] { return Hash(107, V(3)); });
            Set(ctx, m++, [&] { return Hash(108, V(2), V(3)); });
            Set(ctx, m++, [&] { return Hash(109, uint64_t(c), V(3)); });
            Set(ctx, m++, [&] { return Hash(110, V(4), V(8)); });
        }
        if (m >= last_)
            return;
        if (p_.models & kRecord) {
            uint32_t r = std::max<uint32_t>(p_.stride, 1);
            Set(ctx, m++, [&] { return Hash(111, V(r), V(2 * r)); });
            Set(ctx, m++, [&] { return Hash(112, V(r), uint64_t(c)); });
            Set(ctx, m++, [&] { return Hash(113, V(r), V(r + 1), uint64_t(c) + (uint64_t(pos % r) << 8)); });
        }
        if (m >= last_)
            return;
        if (p_.models & kBinary) {
            Set(ctx, m++, [&] { return Hash(114, V(4), uint64_t(c), pos & 3); });
            Set(ctx, m++, [&] { return Hash(115, V(4), V(8), pos & 3); });
        }
        if (m >= last_)
            return;
        if (p_.models & kIndirect) {
            // The tables as the byte will leave them: entry B(1) (and the
            // pair B(2) B(1)) takes c.
            uint32_t k1 = B(1), k2 = uint32_t(B(2)) << 8 | B(1);
            uint32_t v1 = uint32_t(c) == k1 ? uint16_t(ind1_[k1] << 8 | c) : ind1_[uint32_t(c)];
            uint32_t key2 = uint32_t(B(1)) << 8 | uint32_t(c);
            uint32_t v2 = key2 == k2 ? uint16_t(ind2_[k2] << 8 | c) : ind2_[key2];
            Set(ctx, m++, [&] { return Hash(116, uint64_t(c), v1); });
            Set(ctx, m++, [&] { return Hash(117, key2, v2); });
        }
        if (m >= last_)
            return;
        if ((p_.models & kMedia) && p_.media.kind == Media::kImage)
            m = ImageContexts(c, ctx, m);
        else if ((p_.models & kMedia) && p_.media.kind == Media::kAudio)
            m = AudioContexts(c, ctx, m);
    }

    // Pictures: the neighbours of the next byte's pixel in its colour plane
    // (W, N, NW, NE, WW, NN), the predictions made from them, and for the
    // later planes the plane before in the same pixel.
    int ImageContexts(int c, uint64_t* ctx, int m) const
    {
        const Media& md = p_.media;
        const uint32_t pos = pos_ + 1;
        if (pos < uint64_t(md.start) + uint64_t(md.row) * 2 + md.unit * 2) {
            for (int j = 0; j < kImageModels; ++j)
                Set(ctx, m++, [&] { return Hash(200 + uint64_t(j), pos < md.start ? 0 : 1); });
            return m;
        }
        auto V = [&](uint32_t k) -> int { return k == 1 ? c : B(k - 1); };
        const uint32_t u = md.unit, r = md.row;
        uint32_t col = (pos - md.start) % r;
        uint64_t plane = col % u;
        if (col >= r / u * u)
            plane = 7; // the padding at a row's end
        // r < 2^31 (a row lies within the block), so 2r + u does not wrap.
        int w = V(u), n = V(r), nw = V(r + u), ne = col + u < r ? V(r - u) : n, ww = V(2 * u), nn = V(2 * r);
        auto Clamp = [](int v) { return uint64_t(std::clamp(v, 0, 255)); };
        Set(ctx, m++, [&] { return Hash(200, plane, uint64_t(w) << 8 | uint64_t(n)); });
        Set(ctx, m++, [&] { return Hash(201, plane, uint64_t(w) << 8 | uint64_t(nw)); });
        Set(ctx, m++, [&] { return Hash(202, plane, uint64_t(n) << 8 | uint64_t(ne)); });
        Set(ctx, m++, [&] { return Hash(203, plane, Clamp(w + n - nw)); });
        Set(ctx, m++, [&] { return Hash(204, plane, Clamp(w + ne - n), uint64_t(n - nw + 255) >> 2); });
        Set(ctx, m++, [&] { return Hash(205, plane, Clamp(2 * w - ww), Clamp(2 * n - nn)); });
        Set(ctx, m++, [&] { return Hash(206, plane, uint64_t(n) << 8 | uint64_t(nn), uint64_t(w) >> 2); });
        if (u > 1 && plane > 0 && plane < u) {
            // The plane before moved as much from its W as this one will.
            int d = V(1) - V(1 + u);
            Set(ctx, m++, [&] { return Hash(207, plane, Clamp(w + d), Clamp(n + V(1) - V(1 + r)) >> 2); });
        } else {
            Set(ctx, m++, [&] { return Hash(207, plane, uint64_t(w) << 8 | uint64_t(ww), uint64_t(ne) >> 2); });
        }
        return m;
    }

    // 16-bit little-endian sound: the samples before in the same channel,
    // predicted by holding the last one, and lines through the last two and
    // three; the low byte by the predictions' low bytes, the high byte by
    // what they give with the low byte known.
    int AudioContexts(int c, uint64_t* ctx, int m) const
    {
        const Media& md = p_.media;
        const uint32_t pos = pos_ + 1;
        const uint32_t u = md.unit;
        if (pos < uint64_t(md.start) + 3 * u + 2) {
            for (int j = 0; j < kAudioModels; ++j)
                Set(ctx, m++, [&] { return Hash(220 + uint64_t(j), pos < md.start ? 0 : 1); });
            return m;
        }
        auto V = [&](uint32_t k) -> int { return k == 1 ? c : B(k - 1); };
        uint32_t off = pos - md.start;
        uint32_t hi = off & 1;
        uint64_t channel = (off % u) / 2;
        auto S = [&](uint32_t k) { return int(int16_t(uint16_t(V(hi + k * u) | V(hi + k * u - 1) << 8))); };
        int s1 = S(1), s2 = S(2), s3 = S(3);
        int p[3] = {s1, std::clamp(2 * s1 - s2, -32768, 32767), std::clamp(3 * s1 - 3 * s2 + s3, -32768, 32767)};
        uint64_t spread = uint64_t(32 - __builtin_clz(uint32_t(std::abs(s1 - s2)) | 1));
        for (int j = 0; j < 3; ++j) {
            uint64_t v = hi ? uint64_t(((p[j] - c + 128) >> 8) & 255) : uint64_t(p[j] & 255);
            Set(ctx, m++, [&] { return Hash(220 + uint64_t(j), hi << 8 | channel, v, spread); });
        }
        Set(ctx, m++, [&] { return Hash(223, hi << 8 | channel, uint64_t(hi ? c : V(u)) << 8 | uint64_t(V(u + 1 - hi))); });
        Set(ctx, m++, [&] { return Hash(224, hi << 8 | channel, uint64_t(p[1] >> 6) & 1023, hi ? uint64_t(c) >> 4 : 0); });
        return m;
    }


    // At a byte boundary, y the last bit: the history takes the byte; the
    // contexts were made for it at its seventh bit.
    void ByteUpdate(int y)
    {
        uint8_t c1 = B(1);
        if (Letter(c1)) {
            word0_ = (word0_ + uint64_t((c1 >= 'A' && c1 <= 'Z') ? c1 + 32 : c1) + 1) * 0x2F0F3C5A1Bull;
        } else if (word0_) {
            word2_ = word1_;
            word1_ = word0_;
            word0_ = 0;
        }
        if (c1 == '\n') {
            prevLine_ = lineStart_;
            lineStart_ = pos_;
        }
        if (p_.models & kIndirect) {
            uint32_t k1 = uint32_t(B(2));
            ind1_[k1] = uint16_t(ind1_[k1] << 8 | c1);
            uint32_t k2 = uint32_t(B(3)) << 8 | B(2);
            ind2_[k2] = uint16_t(ind2_[k2] << 8 | c1);
        }
        if (match_) {
            mm_.Byte(buf_, pos_);
            if (p_.models & kMatch2)
                mm2_.Byte(buf_, pos_);
        }
        std::memcpy(ctx_, next_[y], sizeof(uint64_t) * size_t(nModels_));
        for (int i = first_; i < dEnd_; ++i)
            slot_[i] = line_[i] = direct_[i] + size_t(ctx_[i]) * kDirectBytes;
        if (nibbleSlots_)
            for (int i = dEnd_; i < last_; ++i)
                slot_[i] = line_[i] = FindSlot(ctx_[i]);
        else
            for (int i = dEnd_; i < last_; ++i)
                slot_[i] = line_[i] = FindHashedLine(ctx_[i]);
    }

    Profile p_;
    uint8_t* buf_;
    bool writes_ = false;
    uint32_t pos_ = 0;
    int c0_ = 1, bits_ = 0, node_ = 1;
    int nModels_ = 0;        // the block's models, of every lane
    int first_ = 0, last_ = 0; // this lane's: [first_, last_)
    int nDirect_ = 0;        // the first models of the block, with direct tables
    int dEnd_ = 0;           // this lane's direct models: [first_, dEnd_)
    bool match_ = false;     // the lane has the match models
    bool two_ = false;
    uint8_t* table_ = nullptr; // the lane's part of the table
    size_t lines_ = 0, slots_ = 0;
    bool nibbleSlots_ = false;
    uint64_t nib_[2][kMaxModels] = {}; // with kNibbleSlots: the second nibble's hashes for either fourth bit
    bool nibMade_[2] = {};              // nib_[b] is made
    uint64_t ctx_[kMaxModels] = {};
    uint64_t next_[2][kMaxModels] = {}; // the next byte's contexts for either value of the last bit
    bool made_[2] = {};                  // next_[b] is made
    uint8_t* line_[kMaxModels] = {};     // each model's line for this byte
    ZeroTable<uint8_t> directMem_;
    uint8_t* direct_[kMaxModels] = {};   // the tables of orders 1 and 2 (the first models), or none
    uint8_t* slot_[kMaxModels] = {};
    StateMap sm_;                         // 256 states a model of the lane
    MatchModel mm_, mm2_;
    uint64_t word0_ = 0, word1_ = 0, word2_ = 0;
    uint32_t lineStart_ = 0, prevLine_ = 0;
    std::vector<uint16_t> ind1_, ind2_;
};

// The mixer, the refining maps and what they are chosen by: the bits of the
// byte so far and the bytes before it (in buf, never written here).
class Mixing {
public:
    Mixing(const Profile& p, const uint8_t* buf) : p_(p), buf_(buf)
    {
        nModels_ = ModelCount(p);
        n_ = InputCount(p);
        mixer_.Init(n_, SelectorSets(p), p.lrShift);
    }
    Mixing(const Mixing&) = delete;
    Mixing& operator=(const Mixing&) = delete;

    // Room for the lanes' inputs, in their order, before each Mix.
    int16_t* Inputs() { return mixer_.Inputs(n_ - 1); }

    // The probability of a 1 for the next bit, from the lanes' inputs,
    // their count of slots seen and the match state.
    int Mix(int hits, int ms)
    {
        if (bits_ < 7) {
            // The refining map's rows of either next bit (66 bytes each,
            // side by side) leave memory while this bit is coded.
            const char* row = reinterpret_cast<const char*>(&a2_.t[(apm2Base_ | size_t(c0_ * 2)) * 33]);
            __builtin_prefetch(row);
            __builtin_prefetch(row + 64);
            __builtin_prefetch(row + 128);
        }
        mixer_.Add(256);
        mixer_.Select(0, c0_);
        if (p_.models & kMix2) {
            mixer_.Select(1, ms);
            mixer_.Select(2, B(1));
            mixer_.Select(3, std::min(hits * 16 / (nModels_ + 1), 15) * 8 + bits_);
        }
        int pr = mixer_.Mix(bits_);
        int p1 = a1_.P(pr, size_t(c0_));
        int p2 = a2_.P(pr, apm2Base_ | size_t(c0_));
        pr = (pr + p1 + 2 * p2 + 2) >> 2;
        if (p_.models & kSse3) {
            int p3 = a3_.P(pr, size_t(ms) * 256 + size_t(c0_));
            pr = (pr + p3 + 1) >> 1;
        }
        pr_ = std::clamp(pr, 1, 4095);
        if (bits_ == 7)
            for (int b = 0; b < 2; ++b)
                if ((b ? 4095 - pr_ : pr_) <= 3600)
                    __builtin_prefetch(&a2_.t[(Apm2Base(p_, (c0_ * 2 + b) & 255, B(1)) | 1) * 33]);
        return pr_;
    }

    // Takes the bit; at a byte's end the byte is in buf.
    void Update(int y)
    {
        mixer_.Update(y);
        a1_.Update(y, 7);
        a2_.Update(y, 7);
        if (p_.models & kSse3)
            a3_.Update(y, 7);
        c0_ = c0_ * 2 + y;
        if (++bits_ == 8) {
            ++pos_;
            c0_ = 1;
            bits_ = 0;
            apm2Base_ = Apm2Base(p_, B(1), B(2));
        }
    }

private:
    uint8_t B(uint32_t k) const { return pos_ >= k ? buf_[pos_ - k] : 0; }

    Profile p_;
    const uint8_t* buf_;
    uint32_t pos_ = 0;
    int c0_ = 1, bits_ = 0, pr_ = 2048;
    int nModels_ = 0, n_ = 0;
    Mixer mixer_;
    Apm a1_{256}, a2_{Apm2Rows(p_)}, a3_{p_.models & kSse3 ? kApm3 : 0};
    size_t apm2Base_ = 0;
};

// The whole predictor on one thread: the lanes, then the mixer. With the
// whole layout (one lane, the whole table) it is the engine of version 2.
class Predictor {
public:
    // `writes`: a decoder's, whose first lane writes each byte into buf as
    // it ends; an encoder's buf holds the data already.
    Predictor(const Profile& p, uint8_t* buf, const Layout& layout, bool writes) : mixing_(p, buf)
    {
        tableMem_.Allocate(size_t(1) << p.tableBits);
        for (int k = 0; k < layout.lanes; ++k)
            lanes_.push_back(std::make_unique<Lane>(p, buf, layout, k, tableMem_.data() + layout.tableAt[k],
                                                    writes && k == 0));
        Compute();
    }

    int P() const { return pr_; }

    void Update(int y)
    {
        for (auto& l : lanes_)
            l->Update(y);
        mixing_.Update(y);
        Compute();
    }

private:
    void Compute()
    {
        int16_t* x = mixing_.Inputs();
        int side = 0;
        for (auto& l : lanes_) {
            side += l->Inputs(x);
            x += l->InputCount();
        }
        pr_ = mixing_.Mix(side & 255, side >> 8);
        for (auto& l : lanes_)
            l->Prefetch(pr_);
    }

    ZeroTable<uint8_t> tableMem_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    Mixing mixing_;
    int pr_ = 2048;
};

} // namespace

uint64_t ModelMemory(const Profile& p, uint64_t size)
{
    uint64_t m = (uint64_t(1) << p.tableBits) + (uint64_t(4) << p.matchBits) + DirectBytes(p);
    if (p.models & kMatch2)
        m += uint64_t(4) << std::max(12, p.matchBits - 2);
    m += uint64_t(ModelCount(p, true)) * 256 * 4;
    m += Mixer::MemoryFor(InputCount(p, true), SetsTotal(p));
    m += (256 + Apm2Rows(p) + ((p.models & kSse3) ? kApm3 : 0)) * 33 * 2;
    if (p.models & kIndirect)
        m += 2 * 2 * 65536;
    m += 64 * 1024; // the predictor itself
    return m + size;
}

uint32_t FindStride(const uint8_t* data, size_t size)
{
    size_t n = std::min<size_t>(size, 1 << 15);
    if (n < 64)
        return 0;
    std::vector<uint32_t> hits(kMaxStride + 1, 0);
    for (uint32_t d = 1; d <= kMaxStride && d < n; ++d) {
        uint32_t c = 0;
        for (size_t i = d; i < n; ++i)
            c += data[i] == data[i - d];
        hits[d] = c;
    }
    uint32_t best = 2;
    for (uint32_t d = 3; d <= kMaxStride; ++d)
        if (hits[d] > hits[best])
            best = d;
    if (hits[best] < n / 8)
        return 0;
    return best;
}

namespace {

// Where the encoder's bytes go and where the decoder's come from (0 past the
// end: the encoder's flush is all the decoder reads).
struct BytesOut {
    Bytes& b;
    void Put(uint8_t c) { b.push_back(c); }
};

struct ArrayIn {
    const uint8_t* p;
    size_t n;
    size_t at = 0;
    uint32_t Next() { return at < n ? p[at++] : 0; }
};

template <class Out>
void EncodeBlock(const Profile& p, const uint8_t* data, size_t size, Out& out, const Layout& layout)
{
    Predictor pr(p, const_cast<uint8_t*>(data), layout, false);
    uint32_t x1 = 0, x2 = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) {
        int c = data[i];
        for (int b = 7; b >= 0; --b) {
            int y = (c >> b) & 1;
            uint32_t xmid = x1 + uint32_t((uint64_t(x2 - x1) * uint32_t(pr.P())) >> 12);
            y ? (x2 = xmid) : (x1 = xmid + 1);
            pr.Update(y);
            while (((x1 ^ x2) & 0xff000000u) == 0) {
                out.Put(uint8_t(x2 >> 24));
                x1 <<= 8;
                x2 = (x2 << 8) | 255;
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        out.Put(uint8_t(x1 >> 24));
        x1 <<= 8;
    }
}

// Decodes `size` bytes into out (the model's history as well); `decoded(i)`
// is told of each byte once it is in out[i] and stops the decoding by
// returning false.
template <class In, class Sink>
void DecodeBlock(const Profile& p, In& in, uint8_t* out, size_t size, Sink&& decoded, const Layout& layout)
{
    Predictor pr(p, out, layout, true);
    uint32_t x1 = 0, x2 = 0xffffffffu, x = 0;
    for (int i = 0; i < 4; ++i)
        x = (x << 8) | in.Next();
    for (size_t i = 0; i < size; ++i) {
        for (int b = 0; b < 8; ++b) {
            uint32_t xmid = x1 + uint32_t((uint64_t(x2 - x1) * uint32_t(pr.P())) >> 12);
            int y = x <= xmid;
            y ? (x2 = xmid) : (x1 = xmid + 1);
            pr.Update(y);
            while (((x1 ^ x2) & 0xff000000u) == 0) {
                x1 <<= 8;
                x2 = (x2 << 8) | 255;
                x = (x << 8) | in.Next();
            }
        }
        if (!decoded(i))
            return;
    }
}

// ---- lanes on threads of their own -----------------------------------------

// The lanes' mixer inputs of the data run ahead of the mixer: the data is
// cut into steps of kStepBytes, and each lane writes a step's records (its
// inputs and its side value, hits + 256 * match state, per bit) into a ring
// of kRing steps. Worker threads take the lanes (lane k on worker k % W),
// one hand-over per step; with no workers the caller runs every lane over a
// step before it mixes it. The records, so the bytes, are the same either
// way.
constexpr size_t kStepBytes = 2048;
constexpr size_t kStepBits = kStepBytes * 8;
constexpr size_t kRing = 4;

uint64_t RingMemory(const Profile& p)
{
    return uint64_t(kRing) * kStepBits * 2 * uint64_t(InputCount(p, true) - 1 + LaneCount(p, true));
}

class LaneRunner {
public:
    struct Stopped {}; // the runner was stopped while the caller waited

    LaneRunner(const Profile& p, const uint8_t* data, size_t size, unsigned workers)
        : data_(data), size_(size), layout_(LanesLayout(p))
    {
        tableMem_.Allocate(size_t(1) << p.tableBits);
        const int lanes = layout_.lanes;
        for (int k = 0; k < lanes; ++k) {
            // The lanes never write the data: it is there already.
            lanes_.push_back(std::make_unique<Lane>(p, const_cast<uint8_t*>(data), layout_, k,
                                                    tableMem_.data() + layout_.tableAt[k], false));
            width_[k] = lanes_.back()->InputCount() + 1;
            ring_[k].assign(kRing * kStepBits * size_t(width_[k]), 0);
        }
        steps_ = (size + kStepBytes - 1) / kStepBytes;
        workers_ = std::min<unsigned>(workers, unsigned(lanes));
        done_.assign(size_t(lanes), 0);
        try {
            for (unsigned w = 0; w < workers_; ++w)
                threads_.emplace_back([this, w] { Work(w); });
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~LaneRunner() { Stop(); }
    LaneRunner(const LaneRunner&) = delete;
    LaneRunner& operator=(const LaneRunner&) = delete;

    int Lanes() const { return layout_.lanes; }
    int Width(int k) const { return width_[k]; }

    // Waits for step s of every lane (or makes it); lane k's records of the
    // step at Records(k, s).
    void Wait(size_t s)
    {
        if (workers_ == 0) {
            Run(0, s);
            return;
        }
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] {
            if (stop_)
                return true;
            for (uint64_t d : done_)
                if (d <= s)
                    return false;
            return true;
        });
        if (error_)
            std::rethrow_exception(error_);
        if (stop_)
            throw Stopped{};
    }
    const int16_t* Records(int k, size_t s) const
    {
        return ring_[k].data() + (s % kRing) * kStepBits * size_t(width_[k]);
    }
    // Step s is mixed: its room in the ring is free.
    void Release(size_t s)
    {
        if (workers_ == 0)
            return;
        {
            std::lock_guard<std::mutex> lock(m_);
            mixed_ = s + 1;
        }
        cv_.notify_all();
    }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_)
            t.join();
        threads_.clear();
    }

private:
    // The lanes of a worker (lanes w, w + W, ...; every lane with no
    // workers) over step s, side by side bit by bit, so that one lane's
    // work covers the time the others' slots take to come from memory: per
    // bit each lane's records, then the bit.
    void Run(unsigned w, size_t s)
    {
        const unsigned step = std::max(1u, workers_);
        Lane* lanes[Layout::kMaxLanes];
        int16_t* r[Layout::kMaxLanes];
        int width[Layout::kMaxLanes];
        int n = 0;
        for (int k = int(w); k < layout_.lanes; k += int(step), ++n) {
            lanes[n] = lanes_[size_t(k)].get();
            width[n] = width_[k];
            r[n] = ring_[k].data() + (s % kRing) * kStepBits * size_t(width[n]);
        }
        const size_t end = std::min(size_, (s + 1) * kStepBytes);
        for (size_t i = s * kStepBytes; i < end; ++i) {
            const int c = data_[i];
            for (int b = 7; b >= 0; --b) {
                const int y = (c >> b) & 1;
                for (int k = 0; k < n; ++k) {
                    r[k][width[k] - 1] = int16_t(lanes[k]->Inputs(r[k]));
                    if (b == 7)
                        lanes[k]->Ahead(c);
                    lanes[k]->Update(y);
                    r[k] += width[k];
                }
            }
        }
    }
    void Work(unsigned w)
    {
        try {
            for (size_t s = 0; s < steps_; ++s) {
                {
                    std::unique_lock<std::mutex> lock(m_);
                    cv_.wait(lock, [&] { return stop_ || mixed_ + kRing > s; });
                    if (stop_)
                        return;
                }
                Run(w, s);
                {
                    std::lock_guard<std::mutex> lock(m_);
                    for (int k = int(w); k < layout_.lanes; k += int(workers_))
                        done_[size_t(k)] = s + 1;
                }
                cv_.notify_all();
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(m_);
            if (!error_)
                error_ = std::current_exception();
            stop_ = true;
            cv_.notify_all();
        }
    }

    const uint8_t* data_;
    size_t size_;
    Layout layout_;
    ZeroTable<uint8_t> tableMem_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    int width_[Layout::kMaxLanes] = {};
    std::vector<int16_t> ring_[Layout::kMaxLanes];
    size_t steps_ = 0;
    unsigned workers_ = 0;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<uint64_t> done_; // per lane: steps written
    uint64_t mixed_ = 0;         // steps mixed
    bool stop_ = false;
    std::exception_ptr error_;
};

// The mixer's inputs of bit j of step s gathered from the lanes; returns
// the mix.
inline int MixFrom(const LaneRunner& run, Mixing& mix, size_t s, size_t j)
{
    int16_t* x = mix.Inputs();
    int side = 0;
    for (int k = 0; k < run.Lanes(); ++k) {
        const int w = run.Width(k);
        const int16_t* r = run.Records(k, s) + j * size_t(w);
        std::memcpy(x, r, size_t(w - 1) * sizeof(int16_t));
        x += w - 1;
        side += r[w - 1];
    }
    return mix.Mix(side & 255, side >> 8);
}

template <class Out>
void EncodeLanes(const Profile& p, const uint8_t* data, size_t size, Out& out, unsigned threads)
{
    LaneRunner run(p, data, size, threads > 1 ? threads - 1 : 0);
    Mixing mix(p, data);
    uint32_t x1 = 0, x2 = 0xffffffffu;
    for (size_t s = 0; s * kStepBytes < size; ++s) {
        run.Wait(s);
        const size_t end = std::min(size, (s + 1) * kStepBytes);
        size_t j = 0;
        for (size_t i = s * kStepBytes; i < end; ++i) {
            const int c = data[i];
            for (int b = 7; b >= 0; --b, ++j) {
                const int y = (c >> b) & 1;
                const int pr = MixFrom(run, mix, s, j);
                uint32_t xmid = x1 + uint32_t((uint64_t(x2 - x1) * uint32_t(pr)) >> 12);
                y ? (x2 = xmid) : (x1 = xmid + 1);
                mix.Update(y);
                while (((x1 ^ x2) & 0xff000000u) == 0) {
                    out.Put(uint8_t(x2 >> 24));
                    x1 <<= 8;
                    x2 = (x2 << 8) | 255;
                }
            }
        }
        run.Release(s);
    }
    for (int i = 0; i < 4; ++i) {
        out.Put(uint8_t(x1 >> 24));
        x1 <<= 8;
    }
}

// The decoder of a checked encoding: its lanes run ahead on the expected
// bytes, its mixer and arithmetic decoder follow the coded bytes and stop at
// the first bit that differs from the expected one (until then the models
// of a decoder on its own see the very same bits). Returns the bytes that
// came back equal.
template <class In>
size_t DecodeLanesExpecting(const Profile& p, In& in, const uint8_t* expect, size_t size, unsigned threads)
{
    LaneRunner run(p, expect, size, threads > 1 ? threads - 1 : 0);
    Mixing mix(p, expect);
    uint32_t x1 = 0, x2 = 0xffffffffu, x = 0;
    for (int i = 0; i < 4; ++i)
        x = (x << 8) | in.Next();
    for (size_t s = 0; s * kStepBytes < size; ++s) {
        run.Wait(s);
        const size_t end = std::min(size, (s + 1) * kStepBytes);
        size_t j = 0;
        for (size_t i = s * kStepBytes; i < end; ++i) {
            const int c = expect[i];
            for (int b = 7; b >= 0; --b, ++j) {
                const int pr = MixFrom(run, mix, s, j);
                uint32_t xmid = x1 + uint32_t((uint64_t(x2 - x1) * uint32_t(pr)) >> 12);
                int y = x <= xmid;
                if (y != ((c >> b) & 1))
                    return i;
                y ? (x2 = xmid) : (x1 = xmid + 1);
                mix.Update(y);
                while (((x1 ^ x2) & 0xff000000u) == 0) {
                    x1 <<= 8;
                    x2 = (x2 << 8) | 255;
                    x = (x << 8) | in.Next();
                }
            }
        }
        run.Release(s);
    }
    return size;
}

// The coded bytes of one block on their way from the encoder to the decoder
// that follows it on another thread: pieces of kPiece bytes that never
// move, handed over kBatch bytes at a time (one lock and one wake-up per
// batch, not per byte). The encoder never waits; the decoder waits for the
// next batch or the end.
class Pipe {
public:
    struct Stopped {}; // thrown to the decoder when the encoder gave up

    explicit Pipe(const CheckFaults& faults) : faults_(faults) {}

    // The encoder's side.
    void Put(uint8_t c)
    {
        if (fill_ == stop_)
            Hand();
        *fill_++ = c;
    }
    void Finish()
    {
        std::lock_guard<std::mutex> lock(m_);
        Publish();
        done_ = true;
        ready_.notify_one();
    }
    void Cancel()
    {
        std::lock_guard<std::mutex> lock(m_);
        done_ = stopped_ = true;
        ready_.notify_one();
    }
    // Once the decoder has ended: the bytes, the pieces freed as they are copied.
    Bytes Take()
    {
        Bytes out;
        out.reserve(size_t(handed_));
        for (auto& piece : pieces_) {
            size_t n = size_t(std::min<uint64_t>(kPiece, handed_ - out.size()));
            out.insert(out.end(), piece.get(), piece.get() + n);
            piece.reset();
        }
        return out;
    }

    // The decoder's side.
    uint32_t Next()
    {
        if (read_ == readEnd_ && !Refill())
            return 0;
        return *read_++;
    }

private:
    static constexpr size_t kPiece = size_t(1) << 16, kBatch = size_t(1) << 12;

    // Called with the lock held: everything written so far goes to the decoder.
    void Publish()
    {
        uint64_t written =
            pieces_.empty() ? 0 : (pieces_.size() - 1) * kPiece + size_t(fill_ - pieces_.back().get());
        if (faults_.flipCoded >= handed_ && faults_.flipCoded < written)
            pieces_[size_t(faults_.flipCoded / kPiece)][size_t(faults_.flipCoded % kPiece)] ^= 0xFF;
        handed_ = written;
    }
    // The batch is full: hand it over, start the next one.
    void Hand()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            Publish();
            if (handed_ >= faults_.encoderThrowsAt)
                throw RunError("cm: encoder stopped by the test");
            if (pieces_.empty() || fill_ == pieces_.back().get() + kPiece) {
                pieces_.push_back(std::make_unique<uint8_t[]>(kPiece));
                fill_ = pieces_.back().get();
            }
            stop_ = fill_ + kBatch;
        }
        ready_.notify_one();
    }
    // The decoder has read all it was handed: waits for more; false at the end.
    bool Refill()
    {
        std::unique_lock<std::mutex> lock(m_);
        ready_.wait(lock, [&] { return done_ || handed_ > taken_; });
        if (stopped_)
            throw Stopped{};
        if (handed_ == taken_)
            return false;
        const uint8_t* piece = pieces_[size_t(taken_ / kPiece)].get();
        size_t from = size_t(taken_ % kPiece);
        size_t n = size_t(std::min<uint64_t>(kPiece - from, handed_ - taken_));
        read_ = piece + from;
        readEnd_ = read_ + n;
        taken_ += n;
        return true;
    }

    const CheckFaults faults_;
    std::mutex m_;
    std::condition_variable ready_;
    // The encoder's; pieces_ and handed_ change under m_.
    std::vector<std::unique_ptr<uint8_t[]>> pieces_;
    uint8_t* fill_ = nullptr;
    uint8_t* stop_ = nullptr;
    uint64_t handed_ = 0; // bytes the decoder may read
    bool done_ = false, stopped_ = false;
    // The decoder's.
    const uint8_t* read_ = nullptr;
    const uint8_t* readEnd_ = nullptr;
    uint64_t taken_ = 0; // bytes in the decoder's hands, read_..readEnd_ among them
};

} // namespace

Bytes Compress(const Profile& p, uint8_t* data, size_t size)
{
    Bytes out;
    // Room for what the engine makes of data it cannot predict (a little
    // over its input): only the bytes written are ever touched, and the
    // buffer never grows by a copy beside itself.
    out.reserve(size + size / 32 + 1024);
    BytesOut sink{out};
    EncodeBlock(p, data, size, sink, WholeLayout(p));
    return out;
}

Bytes Decompress(const Profile& p, const uint8_t* in, size_t n, size_t size)
{
    Bytes out(size);
    ArrayIn src{in, n};
    DecodeBlock(p, src, out.data(), size, [](size_t) { return true; }, WholeLayout(p));
    return out;
}

namespace {

// Encodes with encode(pipe) while a decoder on a second thread, decode(pipe)
// returning the bytes that came back equal, follows it through the coded
// bytes as they are made.
template <class Encode, class Decode>
Bytes Checked(const CheckFaults& faults, size_t* agreed, Encode&& encode, Decode&& decode)
{
    Pipe pipe(faults);
    size_t same = 0;
    std::exception_ptr error;
    std::thread decoder([&] {
        try {
            if (faults.decoderThrows)
                throw RunError("cm: decoder stopped by the test");
            same = decode(pipe);
        } catch (const Pipe::Stopped&) {
        } catch (const LaneRunner::Stopped&) {
        } catch (...) {
            error = std::current_exception();
        }
    });
    try {
        encode(pipe);
    } catch (...) {
        pipe.Cancel();
        decoder.join();
        throw;
    }
    pipe.Finish();
    decoder.join();
    if (error)
        std::rethrow_exception(error);
    *agreed = same;
    return pipe.Take();
}

} // namespace

// The decoder compares what it decodes with expect[i]; neither side writes
// data or expect (the encoder's models find the data there already).
Bytes CompressChecked(const Profile& p, uint8_t* data, size_t size, const uint8_t* expect, size_t* agreed,
                      const CheckFaults& faults)
{
    return Checked(
        faults, agreed, [&](Pipe& pipe) { EncodeBlock(p, data, size, pipe, WholeLayout(p)); },
        [&](Pipe& pipe) {
            size_t same = 0;
            Bytes back(size);
            DecodeBlock(
                p, pipe, back.data(), size,
                [&](size_t i) {
                    if (back[i] != expect[i])
                        return false;
                    same = i + 1;
                    return true;
                },
                WholeLayout(p));
            return same;
        });
}

namespace lanes {

int LaneCount(const Profile& p) { return cm::LaneCount(p); }

uint64_t ModelMemory(const Profile& p, uint64_t size)
{
    const uint64_t lanes = uint64_t(cm::LaneCount(p, true));
    // Each lane's own history of words, lines and indirect bytes, and the
    // records of the ring.
    const uint64_t perLane = 64 * 1024 + ((p.models & kIndirect) ? 2 * 2 * 65536 : 0);
    return cm::ModelMemory(p, size) + (lanes - 1) * perLane + RingMemory(p);
}

Bytes Compress(const Profile& p, const uint8_t* data, size_t size, unsigned threads)
{
    Bytes out;
    out.reserve(size + size / 32 + 1024);
    BytesOut sink{out};
    // On one thread the lanes and the mixer take turns bit by bit, as when
    // unpacking: the mixer's work hides the lanes' waits on memory.
    if (threads <= 1)
        EncodeBlock(p, data, size, sink, LanesLayout(p));
    else
        EncodeLanes(p, data, size, sink, threads);
    return out;
}

Bytes Decompress(const Profile& p, const uint8_t* in, size_t n, size_t size)
{
    Bytes out(size);
    ArrayIn src{in, n};
    DecodeBlock(p, src, out.data(), size, [](size_t) { return true; }, LanesLayout(p));
    return out;
}

Bytes CompressChecked(const Profile& p, const uint8_t* data, size_t size, const uint8_t* expect, size_t* agreed,
                      unsigned threads, const CheckFaults& faults)
{
    // A side of one thread takes the lanes and the mixer in turns, as
    // Compress does on one thread; the decoder then is the serial one.
    const unsigned encoder = std::max(1u, (threads + 1) / 2), decoder = std::max(1u, threads - encoder);
    return Checked(
        faults, agreed,
        [&](Pipe& pipe) {
            if (encoder == 1)
                EncodeBlock(p, data, size, pipe, LanesLayout(p));
            else
                EncodeLanes(p, data, size, pipe, encoder);
        },
        [&](Pipe& pipe) {
            if (decoder > 1)
                return DecodeLanesExpecting(p, pipe, expect, size, decoder);
            size_t same = 0;
            Bytes back(size);
            DecodeBlock(
                p, pipe, back.data(), size,
                [&](size_t i) {
                    if (back[i] != expect[i])
                        return false;
                    same = i + 1;
                    return true;
                },
                LanesLayout(p));
            return same;
        });
}

} // namespace lanes

} // namespace arc::cm
