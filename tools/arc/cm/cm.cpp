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

#include "../common/zerotable.h"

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
    int16_t oneSidedMask[256]; // -oneSided: all bits set or none
    // n0 + n1: the bits a state has seen (a slot's priority to stay).
    uint8_t seen[256];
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
        for (int s = 0; s < 256; ++s) {
            oneSided[s] = s && (n0[s] == 0 || n1[s] == 0);
            oneSidedMask[s] = int16_t(-int(oneSided[s]));
            seen[s] = uint8_t(n0[s] + n1[s]);
        }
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
                uint32_t p =
                    (uint32_t(tb.n1[s]) * 2 + 1) * (1u << 22) / (uint32_t(tb.n0[s] + tb.n1[s]) * 2 + 2);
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
    int P(int pr, size_t cx) { return At(Stretch(pr) + 2048, cx); }
    // P with s = Stretch(pr) + 2048 (0..4095) made by the caller.
    int At(int s, size_t cx)
    {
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
    static constexpr int kMaxSelectors = 5;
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
    static uint64_t MemoryFor(int inputs, uint64_t sets)
    {
        return uint64_t((inputs + 7) & ~7) * sets * 2 + 4096;
    }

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
    __attribute__((target("avx2"))) static void Dots(const int16_t* x, const int16_t* w, const size_t* sel,
                                                     int n, int* out)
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
                const __m128i p =
                    _mm_madd_epi16(xi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ws[s] + i)));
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
                __m128i d = _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(x2, _mm256_castsi256_si128(e[s])),
                                                         _mm256_castsi256_si128(one)),
                                           1);
                __m128i* wp = reinterpret_cast<__m128i*>(ws[s] + i);
                _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), d));
            }
        }
    }
    static void DotsAvx2(const int16_t* x, const int16_t* w, const size_t* sel, int k, int n, int* out)
    {
        switch (k) {
        case 1:
            return Dots<1>(x, w, sel, n, out);
        case 2:
            return Dots<2>(x, w, sel, n, out);
        case 3:
            return Dots<3>(x, w, sel, n, out);
        case 4:
            return Dots<4>(x, w, sel, n, out);
        default:
            return Dots<5>(x, w, sel, n, out);
        }
    }
    static void TrainsAvx2(const int16_t* x, int16_t* w, const size_t* sel, int k, int n, const int* err)
    {
        switch (k) {
        case 1:
            return Trains<1>(x, w, sel, n, err);
        case 2:
            return Trains<2>(x, w, sel, n, err);
        case 3:
            return Trains<3>(x, w, sel, n, err);
        case 4:
            return Trains<4>(x, w, sel, n, err);
        default:
            return Trains<5>(x, w, sel, n, err);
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

constexpr int kMaxModels = 64; // every order (24), every other model (21), a picture's (8) or code's (6)
constexpr uint32_t kMaxStride = 1024;
constexpr size_t kApm2 = 1 << 14; // 1 MB: the map is read on every bit, so it should stay in cache
// With kSse3 the second map has a row per order-1 context and bit (4 MB).
size_t Apm2Rows(const Profile& p) { return (p.models & kSse3) ? 1 << 16 : kApm2; }
constexpr size_t kApm3 = 64 * 256;

// The sentence a byte of text stands in (kSentence).
struct Sentence {
    uint64_t first = 0;  // the hash of its first word
    uint8_t words = 0;   // the words of it before the current one (at most 15)
    uint8_t letters = 0; // the letters of the current word so far (at most 15)
    uint8_t mark = 0;    // the last byte that was neither a letter nor a blank
    bool ended = false;  // a full stop (or an empty line) came: the next word starts a sentence
};

constexpr int kImageModels = 8, kAudioModels = 5, kX86Models = 6;

bool HasX86(const Profile& p, bool most) { return (p.models & kX86) && (most || p.code.kind == Code::kX86); }

// The context models of a block; `most`: of any block of the profile (what
// memory is reserved for).
int ModelCount(const Profile& p, bool most = false)
{
    int m = __builtin_popcount(p.orders);
    if (p.models & kMedia)
        m += most || p.media.kind == Media::kImage ? kImageModels
             : p.media.kind == Media::kAudio       ? kAudioModels
                                                   : 0;
    if (p.models & kWord)
        m += 2;
    if (p.models & kWord2)
        m += 2;
    if ((p.models & kSentence) && (most || p.text))
        m += 3;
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
    if (HasX86(p, most))
        m += kX86Models;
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

// In a block of code one more weight set is chosen by the place in the
// instruction (X86Selector).
constexpr int kX86Sets = 1 + 9 * 8;

std::vector<int> SelectorSets(const Profile& p, bool most = false)
{
    std::vector<int> sets = {256};
    if (p.models & kMix2)
        sets = {256, 66, 256, 16 * 8};
    if (HasX86(p, most))
        sets.push_back(kX86Sets);
    return sets;
}

uint64_t SetsTotal(const Profile& p)
{
    uint64_t n = 0;
    for (int s : SelectorSets(p, true))
        n += uint64_t(s);
    return n;
}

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
        table.Allocate(size_t(1) << bits, true);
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
    void Inputs(Mixer& m, const uint8_t* buf, int c0, int bits)
    {
        expected = -1;
        if (len > 0) {
            int pb = buf[ptr] | 256;
            if ((pb >> (8 - bits)) == c0) {
                expected = (pb >> (7 - bits)) & 1;
                cx = size_t(Bucket(len)) * 2 + size_t(expected);
                int st = Stretch(sm.P(cx));
                m.Add(st);
                int conf = std::min<int>(int(len), 32) * 16;
                m.Add(expected ? conf : -conf);
                return;
            }
            len = 0;
        }
        m.Add(0);
        m.Add(0);
    }
    void Update(int y)
    {
        if (expected >= 0)
            sm.Update(cx, y, 1023);
    }
    int State() const { return expected < 0 ? 0 : 1 + Bucket(len) * 2 + expected; } // 0..64
};

class Predictor {
public:
    Predictor(const Profile& p, uint8_t* buf) : p_(p), buf_(buf)
    {
        nModels_ = ModelCount(p);
        two_ = (p.models & kTwoInputs) != 0;
        x86_ = HasX86(p, false);
        x86Selector_ = (p.models & kMix2) ? 4 : 1;
        tableMem_.Allocate(size_t(1) << p.tableBits, true);
        table_ = tableMem_.data();
        lineBits_ = p.tableBits - 6;
        slotBits_ = p.tableBits - 4;
        nibbleSlots_ = (p.models & kNibbleSlots) != 0;
        if (DirectBytes(p)) {
            directMem_.Allocate(size_t(DirectBytes(p)), true);
            uint8_t* d = directMem_.data();
            if (p.orders & 1) {
                direct_[0] = d;
                d += 256 * kDirectBytes;
            }
            if (DirectOrder2(p))
                direct_[(p.orders & 1) ? 1 : 0] = d;
        }
        while (nDirect_ < nModels_ && direct_[nDirect_])
            ++nDirect_;
        sm_.InitStates(size_t(nModels_));
        mm_.Init(p.matchBits, p.matchMin);
        if (p.models & kMatch2)
            mm2_.Init(std::max(12, p.matchBits - 2), std::max(4, p.matchMin / 2 - 1));
        mixer_.Init(InputCount(p), SelectorSets(p), p.lrShift);
        for (int h = 0; h <= nModels_; ++h)
            hitSets_[h] = std::min(h * 16 / (nModels_ + 1), 15) * 8;
        if (p.models & kIndirect) {
            ind1_.assign(1 << 16, 0);
            ind2_.assign(1 << 16, 0);
        }
        // The first byte's contexts: as if it followed a zero byte, without
        // taking that byte into the history.
        pos_ = 0;
        ContextsFor(0, next_[0]);
        ctx_ = next_[0];
        for (int i = 0; i < nModels_; ++i)
            slot_[i] = line_[i] = FindLine(i, ctx_[i]);
        Compute();
    }

    Predictor(const Predictor&) = delete;
    Predictor& operator=(const Predictor&) = delete;

    int P() const { return pr_; }

    void Update(int y)
    {
        {
            // Locals: the stores into the slots are bytes, which could
            // alias any member, so the compiler would read them again on
            // every model.
            const Tables& tb = T();
            const size_t node = size_t(node_);
            const int models = nModels_;
            const int64_t yBit = int64_t(y) << 22;
            const uint8_t* const next = &tb.next[0][y]; // next[2 * state]
            uint32_t* row = sm_.t.data();               // the model's 256 states
            // Unrolled, here and for the inputs below: the loop's own
            // steps are a good part of a model's few instructions (by two
            // here, where a profile of few models loses by more).
#pragma GCC unroll 2
            for (int i = 0; i < models; ++i, row += 256) {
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
        mm_.Update(y);
        if (p_.models & kMatch2)
            mm2_.Update(y);
        mixer_.Update(y);
        a1_.Update(y, 7);
        a2_.Update(y, 7);
        if (p_.models & kSse3)
            a3_.Update(y, 7);
        if (x86_)
            a4_.Update(y, 7);

        c0_ = c0_ * 2 + y;
        ++bits_;
        if (bits_ == 8) {
            if (!made_[y])
                ContextsFor(c0_ & 255, next_[y]); // a surprise: not made at the seventh bit
            buf_[pos_++] = uint8_t(c0_);
            c0_ = 1;
            bits_ = 0;
            ByteUpdate(y);
        } else if (bits_ == 4) {
            const int models = nModels_, direct = nDirect_;
            for (int i = 0; i < direct; ++i)
                slot_[i] = line_[i] + 16 * (1 + (c0_ & 15));
            if (nibbleSlots_) {
                if (!nibMade_[y]) {
                    const uint64_t* const ctx = ctx_;
                    for (int i = direct; i < models; ++i)
                        nib_[y][i] = NibbleHash(ctx, i, c0_);
                }
                for (int i = direct; i < models; ++i)
                    slot_[i] = FindSlot(nib_[y][i]);
            } else {
                for (int i = direct; i < models; ++i)
                    slot_[i] = FindNibble(line_[i], c0_ & 15);
            }
        } else if (bits_ == 2) {
            mm_.Search(buf_, pos_);
            if (p_.models & kMatch2)
                mm2_.Search(buf_, pos_);
        }
        Compute();
        if (bits_ == 3) {
            // The second nibble's slots leave memory while the fourth bit
            // is coded: those of the likelier bit, and of both when the bit
            // is in doubt (as at the seventh bit below). A slot not fetched
            // here is found all the same, only later, and its hashes are
            // made then.
            for (int b = 0; b < 2; ++b) {
                nibMade_[b] = (b ? 4095 - pr_ : pr_) <= 3600;
                if (!nibMade_[b])
                    continue;
                for (int i = 0; i < nDirect_; ++i)
                    __builtin_prefetch(line_[i] + 16 * (1 + ((c0_ * 2 + b) & 15)));
                if (nibbleSlots_) {
                    const uint64_t* const ctx = ctx_;
                    uint64_t* const nib = nib_[b];
                    const uint8_t* const table = table_;
                    const int shift = 64 - slotBits_, c0 = c0_ * 2 + b;
                    for (int i = nDirect_, models = nModels_; i < models; ++i) {
                        const uint64_t h = NibbleHash(ctx, i, c0);
                        nib[i] = h;
                        __builtin_prefetch(table + size_t(h >> shift) * 16);
                    }
                }
            }
        }
        if (bits_ == 7) {
            // The lines of the next byte leave memory while its last bit
            // is coded: those of the likelier bit, and of both when the bit
            // is in doubt.
            for (int b = 0; b < 2; ++b) {
                made_[b] = false;
                if ((b ? 4095 - pr_ : pr_) > 3600)
                    continue;
                ContextsFor((c0_ * 2 + b) & 255, next_[b]);
                made_[b] = true;
                const uint64_t* const h = next_[b];
                for (int i = 0; i < nDirect_; ++i)
                    __builtin_prefetch(direct_[i] + size_t(h[i]) * kDirectBytes);
                if (nibbleSlots_)
                    for (int i = nDirect_; i < nModels_; ++i)
                        __builtin_prefetch(table_ + size_t(h[i] >> (64 - slotBits_)) * 16);
                else
                    for (int i = nDirect_; i < nModels_; ++i)
                        __builtin_prefetch(table_ + (size_t(h[i] >> (64 - lineBits_)) & ~size_t(1)) * 64);
                __builtin_prefetch(&a2_.t[(Apm2Base((c0_ * 2 + b) & 255, B(1)) | 1) * 33]);
            }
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
    static uint64_t NibbleHash(const uint64_t* ctx, int i, int c0)
    {
        return Finalize(ctx[i] + uint64_t(c0) * 0x9E3779B97F4A7C15ull);
    }

    static int Priority(const uint8_t* slot) { return T().seen[slot[1]]; }

    // With kNibbleSlots the table is slots of 16 bytes, each nibble hashed
    // on its own, a slot found among three side by side (one line): more
    // contexts in the same memory, two reads per byte.
    uint8_t* FindSlot(uint64_t h)
    {
        size_t i = size_t(h >> (64 - slotBits_));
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
        if (direct_[model])
            return direct_[model] + size_t(h) * kDirectBytes;
        if (nibbleSlots_)
            return FindSlot(h);
        return FindHashedLine(h);
    }
    uint8_t* FindHashedLine(uint64_t h)
    {
        size_t i = size_t(h >> (64 - lineBits_));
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

    // The sentence after byte c, `word` the hash of the word c ends when
    // it is not a letter.
    static Sentence SentenceStep(Sentence t, int c, uint64_t word)
    {
        if (Letter(c)) {
            if (t.ended) {
                t = Sentence{};
                t.mark = '.';
            }
            t.letters = uint8_t(std::min(t.letters + 1, 15));
            return t;
        }
        if (t.letters) {
            if (t.words == 0)
                t.first = word;
            t.words = uint8_t(std::min(t.words + 1, 15));
            t.letters = 0;
        }
        if (c == '.' || c == '!' || c == '?' || (c == '\n' && t.mark == '\n'))
            t.ended = true;
        if (c != ' ')
            t.mark = uint8_t(c);
        return t;
    }
    size_t Apm2Base(int c1, int c2) const
    {
        if (p_.models & kSse3)
            return size_t(c1) << 8;
        return size_t(Finalize(uint64_t(c1) << 8 | uint64_t(c2)) & (kApm2 - 256));
    }

    // The contexts of the byte after the current one (at pos_), were the
    // current one c: the history as it will be, without changing it.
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
        for (uint32_t k = 1; k <= 24 && (p_.orders >> (k - 1)); ++k) {
            h = (h + V(k) + 1) * 0x100000001B3ull + k;
            if (p_.orders >> (k - 1) & 1) {
                ctx[m] = direct_[m] ? (k == 1 ? uint64_t(c) : uint64_t(V(2)) << 8 | uint64_t(c)) : Hash(k, h);
                ++m;
            }
        }
        if (p_.models & kWord) {
            ctx[m++] = Hash(100, w0, uint64_t(c));
            ctx[m++] = Hash(101, w0, w1);
        }
        if ((p_.models & kSentence) && p_.text) {
            const Sentence t = SentenceStep(sentence_, c, word0_);
            ctx[m++] = Hash(118, w0, uint64_t(t.words) << 8 | t.letters);
            ctx[m++] = Hash(119, t.first, w0, t.words == 0);
            ctx[m++] = Hash(120, t.mark, w0, w1);
        }
        if (p_.models & kWord2) {
            ctx[m++] = Hash(102, w0, w2);
            ctx[m++] = Hash(103, w0, w1, w2);
        }
        if (p_.models & kColumn) {
            uint32_t start = lineStart_, prev = prevLine_;
            if (c == '\n') {
                prev = start;
                start = pos;
            }
            uint32_t col = pos - start;
            uint32_t at = prev + col;
            uint32_t above = at < start ? (at == pos_ ? uint32_t(c) : buf_[at]) : 0;
            ctx[m++] = Hash(104, above, std::min<uint32_t>(col, 255));
            ctx[m++] = Hash(105, above, uint64_t(c));
        }
        if (p_.models & kSparse) {
            ctx[m++] = Hash(106, V(2));
            ctx[m++] = Hash(107, V(3));
            ctx[m++] = Hash(108, V(2), V(3));
            ctx[m++] = Hash(109, uint64_t(c), V(3));
            ctx[m++] = Hash(110, V(4), V(8));
        }
        if (p_.models & kRecord) {
            uint32_t r = std::max<uint32_t>(p_.stride, 1);
            ctx[m++] = Hash(111, V(r), V(2 * r));
            ctx[m++] = Hash(112, V(r), uint64_t(c));
            ctx[m++] = Hash(113, V(r), V(r + 1), uint64_t(c) + (uint64_t(pos % r) << 8));
        }
        if (p_.models & kBinary) {
            ctx[m++] = Hash(114, V(4), uint64_t(c), pos & 3);
            ctx[m++] = Hash(115, V(4), V(8), pos & 3);
        }
        if (p_.models & kIndirect) {
            // The tables as the byte will leave them: entry B(1) (and the
            // pair B(2) B(1)) takes c.
            uint32_t k1 = B(1), k2 = uint32_t(B(2)) << 8 | B(1);
            uint32_t v1 = uint32_t(c) == k1 ? uint16_t(ind1_[k1] << 8 | c) : ind1_[uint32_t(c)];
            uint32_t key2 = uint32_t(B(1)) << 8 | uint32_t(c);
            uint32_t v2 = key2 == k2 ? uint16_t(ind2_[k2] << 8 | c) : ind2_[key2];
            ctx[m++] = Hash(116, uint64_t(c), v1);
            ctx[m++] = Hash(117, key2, v2);
        }
        if ((p_.models & kMedia) && p_.media.kind == Media::kImage)
            m = ImageContexts(c, ctx, m);
        else if ((p_.models & kMedia) && p_.media.kind == Media::kAudio)
            m = AudioContexts(c, ctx, m);
        if (x86_)
            m = X86Contexts(c, ctx, m);
    }

    // Machine code: the next byte by its place in its instruction (which
    // part, which byte of an operand), with the opcode and its prefixes,
    // with the opcodes of the instructions before, with the bytes of the
    // instruction so far and of the one before, with the bytes of the two
    // instructions before, with the bytes of its operand so far, and by the
    // place alone (what ModRM, SIB and the last byte add, the orders carry).
    int X86Contexts(int c, uint64_t* ctx, int m) const
    {
        const uint32_t start = p_.code.start;
        if (pos_ + 1 < start) {
            for (int j = 0; j < kX86Models; ++j)
                ctx[m++] = Hash(300 + uint64_t(j), 0);
            return m;
        }
        const X86State n = pos_ >= start ? X86Step(x86State_, uint8_t(c), p_.code.flags) : x86State_;
        const uint64_t place = uint64_t(n.part) << 3 | std::min<uint64_t>(n.index, 7);
        const uint64_t op = uint64_t(n.op) | uint64_t(n.prefixes) << 16 | uint64_t(n.rex) << 24;
        ctx[m++] = Hash(300, place, op);
        ctx[m++] = Hash(302, place, n.op, uint64_t(n.prevOp) << 16 | n.prevOp2);
        ctx[m++] = Hash(304, place, n.hash, n.prevHash);
        ctx[m++] = Hash(306, place, n.prevHash, n.prevHash2);
        ctx[m++] = Hash(307, place, n.op, n.operand);
        ctx[m++] = Hash(308, place);
        return m;
    }

    // The weight set of the place in the instruction of the byte being
    // coded (0 before the code starts).
    int X86Selector() const
    {
        if (pos_ < p_.code.start)
            return 0;
        return 1 + int(x86State_.part) * 8 + std::min<int>(x86State_.index, 7);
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
                ctx[m++] = Hash(200 + uint64_t(j), pos < md.start ? 0 : 1);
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
        ctx[m++] = Hash(200, plane, uint64_t(w) << 8 | uint64_t(n));
        ctx[m++] = Hash(201, plane, uint64_t(w) << 8 | uint64_t(nw));
        ctx[m++] = Hash(202, plane, uint64_t(n) << 8 | uint64_t(ne));
        ctx[m++] = Hash(203, plane, Clamp(w + n - nw));
        ctx[m++] = Hash(204, plane, Clamp(w + ne - n), uint64_t(n - nw + 255) >> 2);
        ctx[m++] = Hash(205, plane, Clamp(2 * w - ww), Clamp(2 * n - nn));
        ctx[m++] = Hash(206, plane, uint64_t(n) << 8 | uint64_t(nn), uint64_t(w) >> 2);
        if (u > 1 && plane > 0 && plane < u) {
            // The plane before moved as much from its W as this one will.
            int d = V(1) - V(1 + u);
            ctx[m++] = Hash(207, plane, Clamp(w + d), Clamp(n + V(1) - V(1 + r)) >> 2);
        } else {
            ctx[m++] = Hash(207, plane, uint64_t(w) << 8 | uint64_t(ww), uint64_t(ne) >> 2);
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
                ctx[m++] = Hash(220 + uint64_t(j), pos < md.start ? 0 : 1);
            return m;
        }
        auto V = [&](uint32_t k) -> int { return k == 1 ? c : B(k - 1); };
        uint32_t off = pos - md.start;
        uint32_t hi = off & 1;
        uint64_t channel = (off % u) / 2;
        auto S = [&](uint32_t k) { return int(int16_t(uint16_t(V(hi + k * u) | V(hi + k * u - 1) << 8))); };
        int s1 = S(1), s2 = S(2), s3 = S(3);
        int p[3] = {s1, std::clamp(2 * s1 - s2, -32768, 32767),
                    std::clamp(3 * s1 - 3 * s2 + s3, -32768, 32767)};
        uint64_t spread = uint64_t(32 - __builtin_clz(uint32_t(std::abs(s1 - s2)) | 1));
        for (int j = 0; j < 3; ++j) {
            uint64_t v = hi ? uint64_t(((p[j] - c + 128) >> 8) & 255) : uint64_t(p[j] & 255);
            ctx[m++] = Hash(220 + uint64_t(j), hi << 8 | channel, v, spread);
        }
        ctx[m++] = Hash(223, hi << 8 | channel, uint64_t(hi ? c : V(u)) << 8 | uint64_t(V(u + 1 - hi)));
        ctx[m++] = Hash(224, hi << 8 | channel, uint64_t(p[1] >> 6) & 1023, hi ? uint64_t(c) >> 4 : 0);
        return m;
    }

    // At a byte boundary, y the last bit: the history takes the byte; the
    // contexts were made for it at its seventh bit.
    void ByteUpdate(int y)
    {
        uint8_t c1 = B(1);
        if ((p_.models & kSentence) && p_.text)
            sentence_ = SentenceStep(sentence_, c1, word0_);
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
        if (x86_ && pos_ - 1 >= p_.code.start)
            x86State_ = X86Step(x86State_, c1, p_.code.flags);
        mm_.Byte(buf_, pos_);
        apm2Base_ = Apm2Base(B(1), B(2));
        if (p_.models & kMatch2)
            mm2_.Byte(buf_, pos_);
        // The contexts stay where they were made: next_[y] is written again
        // at the next byte's seventh bit, when ctx_ is no longer read.
        const uint64_t* const ctx = ctx_ = next_[y];
        const int models = nModels_, direct = nDirect_;
        for (int i = 0; i < direct; ++i)
            slot_[i] = line_[i] = direct_[i] + size_t(ctx[i]) * kDirectBytes;
        if (nibbleSlots_)
            for (int i = direct; i < models; ++i)
                slot_[i] = line_[i] = FindSlot(ctx[i]);
        else
            for (int i = direct; i < models; ++i)
                slot_[i] = line_[i] = FindHashedLine(ctx[i]);
    }

    // Inlined into Update: it runs once a bit, and a call saves and restores
    // most registers.
    __attribute__((always_inline)) inline void Compute()
    {
        if (bits_ < 7) {
            // The refining map's rows of either next bit (66 bytes each,
            // side by side) leave memory while this bit is coded.
            const char* row = reinterpret_cast<const char*>(&a2_.t[(apm2Base_ | size_t(c0_ * 2)) * 33]);
            __builtin_prefetch(row);
            __builtin_prefetch(row + 64);
            __builtin_prefetch(row + 128);
        }
        node_ = bits_ < 4 ? c0_ : ((c0_ & ((1 << (bits_ - 4)) - 1)) | (1 << (bits_ - 4)));
        int hits = 0;
        {
            const Tables& tb = T();
            const size_t node = size_t(node_);
            const int models = nModels_;
            const uint32_t* row = sm_.t.data(); // the model's 256 states
            int16_t* x = mixer_.Inputs(two_ ? 2 * models : models);
            if (two_) {
                // A context that has seen only one bit value so far says so
                // with more weight than its probability alone carries.
#pragma GCC unroll 4
                for (int i = 0; i < models; ++i, row += 256) {
                    const uint8_t s = slot_[i][node];
                    hits += s != 0;
                    const int st = tb.stretch[row[s] >> 20];
                    x[2 * i] = int16_t(st);
                    x[2 * i + 1] = int16_t(st & tb.oneSidedMask[s]); // no branch: it would miss often
                }
            } else if (p_.models & kMix2) {
                for (int i = 0; i < models; ++i, row += 256) {
                    const uint8_t s = slot_[i][node];
                    hits += s != 0;
                    x[i] = int16_t(tb.stretch[row[s] >> 20]);
                }
            } else {
                // One weight set, chosen without the count of slots seen.
                for (int i = 0; i < models; ++i, row += 256)
                    x[i] = int16_t(tb.stretch[row[slot_[i][node]] >> 20]);
            }
        }
        mm_.Inputs(mixer_, buf_, c0_, bits_);
        if (p_.models & kMatch2)
            mm2_.Inputs(mixer_, buf_, c0_, bits_);
        mixer_.Add(256);
        mixer_.Select(0, c0_);
        int ms = mm_.State();
        if (p_.models & kMix2) {
            mixer_.Select(1, ms);
            mixer_.Select(2, B(1));
            mixer_.Select(3, hitSets_[hits] + bits_);
        }
        if (x86_)
            mixer_.Select(x86Selector_, X86Selector());
        int pr = mixer_.Mix(bits_);
        const int s = Stretch(pr) + 2048;
        int p1 = a1_.At(s, size_t(c0_));
        int p2 = a2_.At(s, apm2Base_ | size_t(c0_));
        pr = (pr + p1 + 2 * p2 + 2) >> 2;
        if (p_.models & kSse3) {
            int p3 = a3_.P(pr, size_t(ms) * 256 + size_t(c0_));
            pr = (pr + p3 + 1) >> 1;
        }
        if (x86_) {
            // A last map by the place in the instruction.
            int p4 = a4_.P(pr, size_t(X86Selector()) * 256 + size_t(c0_));
            pr = (pr + p4 + 1) >> 1;
        }
        pr_ = std::clamp(pr, 1, 4095);
    }

    Profile p_;
    uint8_t* buf_;
    uint32_t pos_ = 0;
    int c0_ = 1, bits_ = 0, node_ = 1, pr_ = 2048;
    int nModels_ = 0;
    int nDirect_ = 0; // the first models, with direct_ tables
    bool two_ = false;
    ZeroTable<uint8_t> tableMem_;
    uint8_t* table_ = nullptr;
    int lineBits_ = 0, slotBits_ = 0;
    bool nibbleSlots_ = false;
    uint64_t nib_[2][kMaxModels] = {};  // with kNibbleSlots: the second nibble's hashes for either fourth bit
    bool nibMade_[2] = {};              // nib_[b] is made
    const uint64_t* ctx_ = nullptr;     // this byte's contexts (in next_)
    uint64_t next_[2][kMaxModels] = {}; // the next byte's contexts for either value of the last bit
    bool made_[2] = {};                 // next_[b] is made
    uint8_t* line_[kMaxModels] = {};    // each model's line for this byte
    ZeroTable<uint8_t> directMem_;
    uint8_t* direct_[kMaxModels] = {}; // the tables of orders 1 and 2 (the first models), or none
    uint8_t* slot_[kMaxModels] = {};
    // The fourth weight set by the count of slots seen (0..nModels_), without
    // a division on every bit: min(16 hits / (models + 1), 15) * 8.
    int hitSets_[kMaxModels + 1] = {};
    StateMap sm_;
    MatchModel mm_, mm2_;
    Mixer mixer_;
    Apm a1_{256}, a2_{Apm2Rows(p_)}, a3_{p_.models & kSse3 ? kApm3 : 0};
    Apm a4_{HasX86(p_, false) ? size_t(kX86Sets) * 256 : 0};
    size_t apm2Base_ = 0;
    uint64_t word0_ = 0, word1_ = 0, word2_ = 0;
    Sentence sentence_;
    uint32_t lineStart_ = 0, prevLine_ = 0;
    std::vector<uint16_t> ind1_, ind2_;
    bool x86_ = false;    // the block holds code: the x86 contexts and weight set
    int x86Selector_ = 0; // the mixer's selector of that set
    X86State x86State_;   // the byte at pos_ in its instruction
};

} // namespace

uint64_t ModelMemory(const Profile& p, uint64_t size)
{
    uint64_t m = (uint64_t(1) << p.tableBits) + (uint64_t(4) << p.matchBits) + DirectBytes(p);
    if (p.models & kMatch2)
        m += uint64_t(4) << std::max(12, p.matchBits - 2);
    m += uint64_t(ModelCount(p, true)) * 256 * 4;
    m += Mixer::MemoryFor(InputCount(p, true), SetsTotal(p));
    m += (256 + Apm2Rows(p) + ((p.models & kSse3) ? kApm3 : 0) + ((p.models & kX86) ? kX86Sets * 256 : 0)) *
         33 * 2;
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
void EncodeBlock(const Profile& p, uint8_t* data, size_t size, Out& out)
{
    Predictor pr(p, data);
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
void DecodeBlock(const Profile& p, In& in, uint8_t* out, size_t size, Sink&& decoded)
{
    Predictor pr(p, out);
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
    EncodeBlock(p, data, size, sink);
    return out;
}

Bytes Decompress(const Profile& p, const uint8_t* in, size_t n, size_t size)
{
    Bytes out(size);
    ArrayIn src{in, n};
    DecodeBlock(p, src, out.data(), size, [](size_t) { return true; });
    return out;
}

// The decoder compares expect[i] once the encoder has gone past byte i:
// the coded bytes it needs for byte i come from the encoder's normalisation
// after the byte's last bit, so the encoder's model has written data[i]
// (the byte it already held) before the batch that carries them is handed
// over under the lock, and the decoder reads expect[i] only after that.
Bytes CompressChecked(const Profile& p, uint8_t* data, size_t size, const uint8_t* expect, size_t* agreed,
                      const CheckFaults& faults)
{
    Pipe pipe(faults);
    size_t same = 0;
    std::exception_ptr error;
    std::thread decoder([&] {
        try {
            if (faults.decoderThrows)
                throw RunError("cm: decoder stopped by the test");
            Bytes back(size);
            DecodeBlock(p, pipe, back.data(), size, [&](size_t i) {
                if (back[i] != expect[i])
                    return false;
                same = i + 1;
                return true;
            });
        } catch (const Pipe::Stopped&) {
        } catch (...) {
            error = std::current_exception();
        }
    });
    try {
        EncodeBlock(p, data, size, pipe);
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

} // namespace arc::cm
