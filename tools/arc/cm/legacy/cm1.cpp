// The context-mixing engine as the first version of the stage wrote it,
// kept unchanged so that those blocks still decode (tst_cm pins what it
// writes; new packs use cm.cpp). Every byte is coded as 8 binary decisions, most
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
#include "../cm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <sys/mman.h>

namespace arc::cm::v1 {

namespace {

// ---- logistic helpers: stretch(p) = ln(p/(1-p)), squash = its inverse,
// both scaled: probabilities in 12 bits, the logistic domain in 1/256 units
// clamped to +-2047.
constexpr int kSquashPoints[33] = {1,    2,    4,    6,    10,   17,   27,   45,   74,   120,  194,
                                   311,  488,  747,  1102, 1546, 2048, 2550, 2994, 3349, 3608, 3785,
                                   3902, 3976, 4022, 4051, 4069, 4079, 4086, 4090, 4092, 4094, 4095};

// Linear between the 33 points, one every 128 units of the logistic domain. For d = 64 the point
// halfway between point 16 (2048) and point 17 (2550) gives (2048*64 + 2550*64 + 64) >> 7 = 2299.
inline int Squash(int d)
{
    if (d > 2047)
        d = 2047;
    if (d < -2047)
        d = -2047;
    int w = d & 127;
    // After the clamp, d >> 7 (a floor for negative d) runs from -16 to 15, so i stays in 0..31
    // and i + 1 never passes the last point; d = -2047 gives i = 0 and w = 1.
    int i = (d >> 7) + 16;
    return (kSquashPoints[i] * (128 - w) + kSquashPoints[i + 1] * w + 64) >> 7;
}

// Shared lookup tables, built once: the inverse of Squash, and the bit-history state machine that
// the context slots store.
struct Tables {
    short stretch[4096];
    // Bit-history states: a pair of bounded counts (zeros, ones) seen in a
    // context; the count of the other bit is partly forgotten on each bit,
    // so the state follows changing data.
    uint8_t next[256][2];
    uint8_t n0[256], n1[256];
    int count = 0;

    // A pair of counts is a state only if the smaller is at most 6 and the larger at most
    // cap[smaller]: (0,30) and (6,6) are states, (1,21) and (4,7) are not.
    static bool Allowed(int a, int b)
    {
        int lo = std::min(a, b), hi = std::max(a, b);
        static const int cap[7] = {30, 20, 12, 8, 6, 6, 6};
        return lo <= 6 && hi <= cap[lo];
    }

    Tables()
    {
        // Squash never falls as x rises, so each x claims every probability from the last one
        // filled up to Squash(x). stretch[p] ends as the smallest x whose squash reaches p, and
        // any p above Squash(2047) takes 2047.
        int pi = 0;
        for (int x = -2047; x <= 2047; ++x) {
            int v = Squash(x);
            for (int j = pi; j <= v; ++j)
                stretch[j] = short(x);
            pi = v + 1;
        }
        for (int j = pi; j < 4096; ++j)
            stretch[j] = 2047;

        // index maps a count pair to its state number, -1 where the pair is no state; counting by
        // total below numbers the states by how much they have seen, with (0,0) first, and the 141
        // allowed pairs fit a byte.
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
        // On bit y a state's successor adds one to y's count and, when the other count is above 2,
        // cuts that one to half plus one: (5,0) followed by a 1 becomes (3,1).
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
                // A step past the caps backs off only the count just raised: (6,6) with a 1 gives
                // (4,7), which is not allowed, and settles at (4,6); (0,30) with a 1 stays (0,30).
                while (!Allowed(a, b))
                    (y ? b : a)--;
                next[s][y] = uint8_t(index[a][b]);
            }
        // Numbers past the last state are never stored in a slot; their successors are set only so
        // that every entry of next is defined.
        for (int s = count; s < 256; ++s)
            next[s][0] = next[s][1] = 0;
    }
};

// Built during static initialization, before any Predictor exists, so every coder reads the same
// tables.
const Tables kTables;
inline const Tables& T() { return kTables; }

inline int Stretch(int p) { return T().stretch[p]; }

// Spreads every input bit over the whole 64-bit result with xor-shifts and odd multipliers.
inline uint64_t Finalize(uint64_t x)
{
    x ^= x >> 31;
    x *= 0x7fb5d329728ea185ull;
    x ^= x >> 27;
    x *= 0x81dadef4bc2dd44dull;
    x ^= x >> 33;
    return x;
}

// The tag keeps models apart when they hash equal values (Hash(106, B(2)) and Hash(107, B(3)) may
// see the same byte), and the added constants let zero arguments still change the result.
inline uint64_t Hash(uint64_t tag, uint64_t a, uint64_t b = 0, uint64_t c = 0)
{
    return Finalize(((tag + 1) * 0x9E3779B97F4A7C15ull ^ Finalize(a + 0x632BE59BD9B4E019ull)) +
                    (b + 1) * 0xD6E8FEB86659FD93ull + (c + 7) * 0xA0761D6478BD642Full);
}

// ---- adaptive maps --------------------------------------------------------

// Context -> probability, 22 bits of probability and a 10-bit hit count in
// one word; the rate falls as 1/(n+1.5) down to 1/(limit+1.5).
struct StateMap {
    // Each entry holds the probability of a 1 in its top 22 bits and its update count in the low
    // 10; 1u << 31 is one half with a count of 0.
    std::vector<uint32_t> t;
    // dt[n] is 16384 / (n + 1.5) in integers: dt[0] = 10922 moves a fresh entry two thirds of the
    // way to the bit, dt[1023] = 15 about 1/1024 of the way.
    int dt[1024];
    explicit StateMap(size_t n = 0) : t(n, 1u << 31)
    {
        for (int i = 0; i < 1024; ++i)
            dt[i] = 32768 / (i + i + 3);
    }
    // One block of 256 entries per context model, indexed model * 256 + state. Each starts where
    // the state's counts point, (2*n1 + 1) / (2*(n0 + n1) + 2): state 0 at one half, (3,1) at 0.3,
    // with the count at 0.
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
    // The top 12 bits: the probability on the coder's scale.
    int P(size_t cx) const { return int(t[cx] >> 20); }
    void Update(size_t cx, int y, int limit)
    {
        uint32_t e = t[cx];
        int n = int(e & 1023);
        int64_t p = e >> 10;
        // The step shrinks as the count grows until the count reaches limit; the clamp keeps the
        // value inside 22 bits for either bit.
        p += ((int64_t(y) << 22) - p) * dt[n] >> 14;
        p = std::clamp<int64_t>(p, 0, (1 << 22) - 1);
        if (n < limit)
            ++n;
        t[cx] = uint32_t(p) << 10 | uint32_t(n);
    }
};

// Refines a probability in a context: 33 points over the logistic domain,
// interpolated; the nearer point learns.
struct Apm {
    // 33 points per context, each a 12-bit probability times 16; point j starts at Squash((j - 16)
    // * 128), so an untrained map returns about its input.
    std::vector<uint16_t> t;
    size_t index = 0;
    explicit Apm(size_t n) : t(n * 33)
    {
        for (size_t i = 0; i < n; ++i)
            for (int j = 0; j < 33; ++j)
                t[i * 33 + size_t(j)] = uint16_t(Squash((j - 16) * 128) * 16);
    }
    // s runs 1..4095 because Stretch gives -2047..2047, so lo stays 0..31 and lo + 1 is a point;
    // the shift by 11 removes the factor 16 and the weights' 128. index keeps the point nearer to
    // s for Update, which must come after this call.
    int P(int pr, size_t cx)
    {
        int s = Stretch(pr) + 2048;
        int lo = s >> 7, w = s & 127;
        index = cx * 33 + size_t(lo) + size_t(w >> 6);
        return (t[cx * 33 + size_t(lo)] * (128 - w) + t[cx * 33 + size_t(lo) + 1] * w) >> 11;
    }
    // For a 1 the target is 65536 + 2^rate - 2, so an entry rises to exactly 65535 and stops; for
    // a 0 the floor of the negative step takes it down to 0. Either way it stays within 16 bits.
    void Update(int y, int rate)
    {
        int g = (y << 16) + (y << rate) - y - y;
        t[index] = uint16_t(t[index] + ((g - int(t[index])) >> rate));
    }
};

// Gated linear mixer: one weight set per selector, chosen by that
// selector's context; with several selectors a final mixer combines them.
class Mixer {
public:
    // Inputs are padded with zeros to a multiple of 8, and selector i owns sets times stride
    // weights from base_[i]. Weights are 16.16 fixed point, starting at 2 / inputs each; the final
    // mixer has 8 sets (one per bit position) of one weight per selector, starting at 1 /
    // selectors.
    void Init(int inputs, std::vector<int> setsPerSelector, int shift)
    {
        n_ = inputs;
        stride_ = (inputs + 7) & ~7;
        x_.assign(size_t(stride_), 0);
        sizes_ = std::move(setsPerSelector);
        size_t total = 0;
        base_.clear();
        for (int s : sizes_) {
            base_.push_back(total);
            total += size_t(s) * size_t(stride_);
        }
        w_.assign(total, (1 << 16) / std::max(1, inputs / 2));
        sel_.assign(sizes_.size(), 0);
        out_.assign(sizes_.size(), 0);
        pr_.assign(sizes_.size(), 2048);
        fw_.assign(8 * sizes_.size(), (1 << 16) / int(sizes_.size()));
        shift_ = shift;
    }
    void Add(int v) { x_[size_t(nx_++)] = v; }
    // cx must be below the set count that Init gave selector i, or the weights read belong to the
    // next selector.
    void Select(size_t i, int cx) { sel_[i] = base_[i] + size_t(cx) * size_t(stride_); }
    // Called once per bit after exactly the inputs that Init counted. Each selector's dot product,
    // shifted back from 16.16 and clamped to the logistic range, becomes a probability; with
    // several selectors their logistic outputs are mixed again in the set picked by finalCx.
    int Mix(int finalCx)
    {
        while (nx_ < stride_)
            x_[size_t(nx_++)] = 0;
        for (size_t s = 0; s < sizes_.size(); ++s) {
            const int32_t* w = &w_[sel_[s]];
            int64_t dot = 0;
            for (int i = 0; i < stride_; ++i)
                dot += int64_t(x_[size_t(i)]) * w[i];
            int d = int(std::clamp<int64_t>(dot >> 16, -2047, 2047));
            out_[s] = d;
            pr_[s] = Squash(d);
        }
        if (sizes_.size() == 1)
            return pr_[0];
        fsel_ = size_t(finalCx) * sizes_.size();
        int64_t dot = 0;
        for (size_t s = 0; s < sizes_.size(); ++s)
            dot += int64_t(out_[s]) * fw_[fsel_ + s];
        fpr_ = Squash(int(std::clamp<int64_t>(dot >> 16, -2047, 2047)));
        return fpr_;
    }
    // Must follow Mix for the same bit, since it reuses the inputs, sets and outputs Mix kept. The
    // error, (y*4096 - p) * 7, is scaled down by lrShift, so a larger shift learns more slowly;
    // weights stay within +-2^22.
    void Update(int y)
    {
        for (size_t s = 0; s < sizes_.size(); ++s) {
            int err = ((y << 12) - pr_[s]) * 7 >> shift_;
            int32_t* w = &w_[sel_[s]];
            for (int i = 0; i < n_; ++i)
                w[i] = std::clamp(w[i] + ((x_[size_t(i)] * err + 0x4000) >> 15), -(1 << 22), 1 << 22);
        }
        if (sizes_.size() > 1) {
            int err = ((y << 12) - fpr_) * 3;
            for (size_t s = 0; s < sizes_.size(); ++s)
                fw_[fsel_ + s] =
                    std::clamp(fw_[fsel_ + s] + ((out_[s] * err + 0x4000) >> 15), -(1 << 22), 1 << 22);
        }
        // Clears the input count so that the next bit's Add calls start again at input 0.
        nx_ = 0;
    }
    uint64_t Memory() const { return (w_.size() + fw_.size() + x_.size()) * 4; }
    // An estimate for ModelMemory before any mixer exists: the padded weights of all sets at 4
    // bytes each, plus a fixed allowance.
    static uint64_t MemoryFor(int inputs, uint64_t sets)
    {
        return uint64_t((inputs + 7) & ~7) * sets * 4 + 4096;
    }

private:
    int n_ = 0, stride_ = 0, nx_ = 0, shift_ = 0;
    std::vector<int> x_;
    std::vector<int32_t> w_;
    std::vector<int> sizes_;
    std::vector<size_t> base_, sel_;
    std::vector<int> out_, pr_;
    std::vector<int32_t> fw_;
    size_t fsel_ = 0;
    int fpr_ = 2048;
};

// ---- the predictor --------------------------------------------------------

constexpr int kMaxModels = 48;
// 16384 contexts of 33 two-byte points, about 1 MB; apm2Base_ is a multiple of 256 below it, and
// the partial byte c0 (1..255) fills in the rest.
constexpr size_t kApm2 = 1 << 14; // 1 MB: the map is read on every bit, so it should stay in cache
constexpr size_t kApm3 = 64 * 256;

// Must equal the number of contexts ByteUpdate writes for the same profile, since each model's
// state map block and slot follow that order; at most 24 orders plus 18 from the flags, 42, within
// kMaxModels.
int ModelCount(const Profile& p)
{
    int m = __builtin_popcount(p.orders);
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

// One or two inputs per model, two per match model (its learned probability and a fixed
// confidence), and the bias Compute adds as 256.
int InputCount(const Profile& p)
{
    int m = ModelCount(p) * ((p.models & kTwoInputs) ? 2 : 1);
    return m + 2 + ((p.models & kMatch2) ? 2 : 0) + 1; // match inputs, bias
}

// Set counts in the order Compute selects them: the partial byte c0, the match state (0..64), the
// previous byte, and a hit bucket times 8 plus the bit position (below 128).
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

// table maps a hash of the last minLen bytes to the position just after them; ptr is the position
// of the byte predicted next, len the length of the current match (0: none).
struct MatchModel {
    int minLen = 7;
    std::vector<uint32_t> table;
    uint32_t mask = 0;
    uint32_t ptr = 0, len = 0;
    StateMap sm{64 * 2};
    size_t cx = 0;
    int expected = -1; // the bit the match predicts, -1 none

    void Init(int bits, int minimum)
    {
        minLen = minimum;
        table.assign(size_t(1) << bits, 0);
        mask = (1u << bits) - 1;
        for (auto& e : sm.t)
            e = 1u << 31;
    }
    // Lengths below 16 get a bucket each, longer ones 12 + floor(log2 n): 16 gives 16, 100 gives
    // 18, capped at 31.
    static int Bucket(uint32_t n)
    {
        if (n < 16)
            return int(n);
        return std::min(31, 12 + (31 - __builtin_clz(n)));
    }
    // At a byte boundary; buf[0..pos) is known.
    void Byte(const uint8_t* buf, uint32_t pos)
    {
        // A live match goes on only when the byte it predicted is the byte just coded; otherwise
        // it is dropped and a new one is looked for below.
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
        uint32_t slot = uint32_t(Finalize(h + uint64_t(minLen))) & mask;
        // A table hit is only a candidate: the bytes before both places are compared backwards, up
        // to 400, and it counts only when at least minLen agree, which rules out hash collisions.
        // Position 0 marks an empty entry.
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
        // The newest occurrence always replaces the old one, so the match found is the most
        // recent.
        table[slot] = pos;
    }
    // Predicted byte or -1.
    int Predicted(const uint8_t* buf) const { return len > 0 ? buf[ptr] : -1; }
    // pb carries a leading 1 above the predicted byte, as c0 does above the bits seen, so the top
    // bits compare directly: predicting 0xA5 after the bits 101 gives pb >> 5 = 13 = c0, and the
    // next bit expected is 0.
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
                // The second input grows with the length, up to 512 at 32 bytes, with the sign of
                // the expected bit.
                int conf = std::min<int>(int(len), 32) * 16;
                m.Add(expected ? conf : -conf);
                return;
            }
            // Once a bit disagrees the match is dropped for the rest of the byte; either way two
            // inputs go in, so the mixer's input count never changes.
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
    // 0 when no bit is predicted, else 1 + bucket * 2 + expected, which reaches 64 at bucket 31.
    int State() const { return expected < 0 ? 0 : 1 + Bucket(len) * 2 + expected; } // 0..64
};

class Predictor {
public:
    // The anonymous mapping starts zeroed, so every slot's check byte and states are 0, and a hash
    // whose low byte is 0 takes an unused slot as a hit.
    Predictor(const Profile& p, uint8_t* buf) : p_(p), buf_(buf)
    {
        nModels_ = ModelCount(p);
        two_ = (p.models & kTwoInputs) != 0;
        // Fresh anonymous memory comes as zero pages; huge pages spare most
        // of the TLB misses of random access over a large table.
        tableBytes_ = size_t(1) << p.tableBits;
        void* t = mmap(nullptr, tableBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (t == MAP_FAILED)
            throw std::bad_alloc();
        madvise(t, tableBytes_, MADV_HUGEPAGE);
        table_ = static_cast<uint8_t*>(t);
        // The table holds 2^(tableBits - 4) slots of 16 bytes; Find takes that many top bits of a
        // hash as the slot number.
        slotMaskBits_ = p.tableBits - 4;
        sm_.InitStates(size_t(nModels_));
        mm_.Init(p.matchBits, p.matchMin);
        // The second match model gets a quarter of the index (at least 2^12 entries) and a shorter
        // minimum, matchMin / 2 - 1 but at least 4: 7 gives 4.
        if (p.models & kMatch2)
            mm2_.Init(std::max(12, p.matchBits - 2), std::max(4, p.matchMin / 2 - 1));
        mixer_.Init(InputCount(p), SelectorSets(p), p.lrShift);
        if (p.models & kIndirect) {
            ind1_.assign(1 << 16, 0);
            ind2_.assign(1 << 16, 0);
        }
        for (int i = 0; i < nModels_; ++i)
            slot_[i] = &dummy_[0];
        // With first set nothing is recorded for a byte not yet coded; the contexts of position 0
        // are built with B() giving 0, and Compute makes the first bit's prediction.
        ByteUpdate(true);
        Compute();
    }

    ~Predictor() { munmap(table_, tableBytes_); }
    Predictor(const Predictor&) = delete;
    Predictor& operator=(const Predictor&) = delete;

    int P() const { return pr_; }

    // Every component learns y before c0 takes it, and the next bit's prediction is computed last;
    // encoder and decoder stay in step only by calling Update with the same bits in the same
    // order.
    void Update(int y)
    {
        const Tables& tb = T();
        for (int i = 0; i < nModels_; ++i) {
            // Each model's node first trains the state map at the state it held, then moves to
            // that state's successor for y.
            uint8_t& s = slot_[i][node_];
            sm_.Update(size_t(i) * 256 + s, y, 1023);
            s = tb.next[s][y];
        }
        mm_.Update(y);
        if (p_.models & kMatch2)
            mm2_.Update(y);
        mixer_.Update(y);
        a1_.Update(y, 7);
        a2_.Update(y, 7);
        if (p_.models & kSse3)
            a3_.Update(y, 7);

        c0_ = c0_ * 2 + y;
        ++bits_;
        if (bits_ == 8) {
            // The finished byte goes into the buffer the match and context models read; in
            // Compress that is the caller's data, written with the byte it already holds.
            buf_[pos_++] = uint8_t(c0_);
            c0_ = 1;
            bits_ = 0;
            ByteUpdate(false);
        } else if (bits_ == 4) {
            // Halfway through the byte the contexts are hashed again with the high nibble (c0 is
            // 16..31 here), giving fresh slots for the low nibble's tree.
            Lookup(uint64_t(c0_));
        }
        Compute();
    }

private:
    // The byte k back from the current position, or 0 before the block's start.
    uint8_t B(uint32_t k) const { return pos_ >= k ? buf_[pos_ - k] : 0; }

    // The slot number comes from the top bits of h and the check byte from its low 8 bits; i, i^1
    // and i^2 lie in one aligned group of four slots, 64 bytes.
    uint8_t* Find(uint64_t h)
    {
        size_t i = size_t(h >> (64 - slotMaskBits_));
        uint8_t chk = uint8_t(h);
        uint8_t* base = table_;
        uint8_t* s0 = base + i * 16;
        if (s0[0] == chk)
            return s0;
        uint8_t* s1 = base + (i ^ 1) * 16;
        if (s1[0] == chk)
            return s1;
        uint8_t* s2 = base + (i ^ 2) * 16;
        if (s2[0] == chk)
            return s2;
        const Tables& tb = T();
        // On a miss the slot whose root node (byte 1) has seen the fewest bits is cleared and
        // claimed, so often-seen contexts survive.
        auto prio = [&](const uint8_t* s) { return tb.n0[s[1]] + tb.n1[s[1]]; };
        uint8_t* r = s0;
        if (prio(s1) < prio(r))
            r = s1;
        if (prio(s2) < prio(r))
            r = s2;
        std::memset(r, 0, 16);
        r[0] = chk;
        return r;
    }

    // nibble is 0 at a byte boundary, where the context hash is used as it stands, or c0 at bit 4.
    // All slots are prefetched before any is searched so the memory reads overlap.
    void Lookup(uint64_t nibble)
    {
        uint64_t hs[kMaxModels];
        for (int i = 0; i < nModels_; ++i) {
            uint64_t h = ctx_[i];
            if (nibble)
                h = Finalize(h + nibble * 0x9E3779B97F4A7C15ull);
            hs[i] = h;
            __builtin_prefetch(table_ + size_t(h >> (64 - slotMaskBits_)) * 16);
        }
        for (int i = 0; i < nModels_; ++i)
            slot_[i] = Find(hs[i]);
    }

    void ByteUpdate(bool first)
    {
        uint8_t c1 = B(1);
        if (!first) {
            // word and line state
            bool letter = (c1 >= 'a' && c1 <= 'z') || (c1 >= 'A' && c1 <= 'Z') || c1 >= 128;
            // Letters, folded to lower case, and every byte from 128 up extend the current word's
            // hash; the first other byte shifts it into word1_ and word2_, and further non-letters
            // change nothing since word0_ is then 0.
            if (letter) {
                word0_ = (word0_ + uint64_t((c1 >= 'A' && c1 <= 'Z') ? c1 + 32 : c1) + 1) * 0x2F0F3C5A1Bull;
            } else if (word0_) {
                word2_ = word1_;
                word1_ = word0_;
                word0_ = 0;
            }
            // lineStart_ becomes the position after the newline, prevLine_ the start of the line
            // before it.
            if (c1 == '\n') {
                prevLine_ = lineStart_;
                lineStart_ = pos_;
            }
            // ind1_ keeps, for each byte, the last two bytes that followed it, newest in the low 8
            // bits; ind2_ does the same per byte pair. Here c1 is recorded after B(2) and after
            // the pair B(3) B(2).
            if (p_.models & kIndirect) {
                uint32_t k1 = uint32_t(B(2));
                ind1_[k1] = uint16_t(ind1_[k1] << 8 | c1);
                uint32_t k2 = uint32_t(B(3)) << 8 | B(2);
                ind2_[k2] = uint16_t(ind2_[k2] << 8 | c1);
            }
            mm_.Byte(buf_, pos_);
            // A 256-aligned region of a2 picked by a hash of the last two bytes.
            apm2Base_ = size_t(Finalize(uint64_t(B(1)) << 8 | B(2)) & (kApm2 - 256));
            if (p_.models & kMatch2)
                mm2_.Byte(buf_, pos_);
        }
        int m = 0;
        uint64_t h = 0;
        // h takes in one more byte per order, so order k covers the last k bytes, and the loop
        // ends once no higher order is set: orders = 0b101 makes contexts at k = 1 and 3, k = 2
        // only feeds h, and the loop stops at k = 4.
        for (uint32_t k = 1; k <= 24 && (p_.orders >> (k - 1)); ++k) {
            h = (h + B(k) + 1) * 0x100000001B3ull + k;
            if (p_.orders >> (k - 1) & 1)
                ctx_[m++] = Hash(k, h);
        }
        if (p_.models & kWord) {
            ctx_[m++] = Hash(100, word0_, c1);
            ctx_[m++] = Hash(101, word0_, word1_);
        }
        if (p_.models & kWord2) {
            ctx_[m++] = Hash(102, word0_, word2_);
            ctx_[m++] = Hash(103, word0_, word1_, word2_);
        }
        // col is the place in the current line; above is the byte in the same column of the
        // previous line, or 0 where that line is shorter.
        if (p_.models & kColumn) {
            uint32_t col = pos_ - lineStart_;
            uint32_t above = prevLine_ + col < lineStart_ ? buf_[prevLine_ + col] : 0;
            ctx_[m++] = Hash(104, above, std::min<uint32_t>(col, 255));
            ctx_[m++] = Hash(105, above, c1);
        }
        if (p_.models & kSparse) {
            ctx_[m++] = Hash(106, B(2));
            ctx_[m++] = Hash(107, B(3));
            ctx_[m++] = Hash(108, B(2), B(3));
            ctx_[m++] = Hash(109, c1, B(3));
            ctx_[m++] = Hash(110, B(4), B(8));
        }
        if (p_.models & kRecord) {
            // A stride of 0 is read as 1 here.
            uint32_t r = std::max<uint32_t>(p_.stride, 1);
            ctx_[m++] = Hash(111, B(r), B(2 * r));
            ctx_[m++] = Hash(112, B(r), c1);
            ctx_[m++] = Hash(113, B(r), B(r + 1), c1 + (uint64_t(pos_ % r) << 8));
        }
        if (p_.models & kBinary) {
            ctx_[m++] = Hash(114, B(4), c1, pos_ & 3);
            ctx_[m++] = Hash(115, B(4), B(8), pos_ & 3);
        }
        if (p_.models & kIndirect) {
            // The previous byte with the two bytes that followed it the last two times, then the
            // same for the last two bytes.
            ctx_[m++] = Hash(116, c1, ind1_[B(1)]);
            ctx_[m++] = Hash(117, uint32_t(B(2)) << 8 | c1, ind2_[uint32_t(B(2)) << 8 | c1]);
        }
        Lookup(0);
    }

    void Compute()
    {
        // The node in the nibble's tree, 1..15: c0 itself during the high nibble, then a leading 1
        // and the low nibble's bits so far; after high nibble 1011 and a 1, c0 = 55 and bits_ = 5
        // give node 3.
        node_ = bits_ < 4 ? c0_ : ((c0_ & ((1 << (bits_ - 4)) - 1)) | (1 << (bits_ - 4)));
        int hits = 0;
        for (int i = 0; i < nModels_; ++i) {
            uint8_t s = slot_[i][node_];
            // hits counts models whose context has reached this node before; with kMix2 it picks
            // the fourth selector's set.
            hits += s != 0;
            int p = sm_.P(size_t(i) * 256 + s);
            mixer_.Add(Stretch(p));
            // A context that has seen only one bit value so far says so
            // with more weight than its probability alone carries.
            if (two_)
                mixer_.Add(s && (T().n0[s] == 0 || T().n1[s] == 0) ? Stretch(p) : 0);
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
            mixer_.Select(3, std::min(hits * 16 / (nModels_ + 1), 15) * 8 + bits_);
        }
        // The final mixer's set is the bit position.
        int pr = mixer_.Mix(bits_);
        int p1 = a1_.P(pr, size_t(c0_));
        int p2 = a2_.P(pr, apm2Base_ | size_t(c0_));
        // The mixer's output and the two maps weigh 1, 1 and 2: pr = 2000, p1 = 2100, p2 = 2200
        // give (2000 + 2100 + 4400 + 2) >> 2 = 2125.
        pr = (pr + p1 + 2 * p2 + 2) >> 2;
        if (p_.models & kSse3) {
            int p3 = a3_.P(pr, size_t(ms) * 256 + size_t(c0_));
            pr = (pr + p3 + 1) >> 1;
        }
        // Neither bit value ever gets a zero share of the coder's range.
        pr_ = std::clamp(pr, 1, 4095);
    }

    Profile p_;
    uint8_t* buf_;
    uint32_t pos_ = 0;
    int c0_ = 1, bits_ = 0, node_ = 1, pr_ = 2048;
    int nModels_ = 0;
    bool two_ = false;
    size_t tableBytes_ = 0;
    uint8_t* table_ = nullptr;
    int slotMaskBits_ = 0;
    uint64_t ctx_[kMaxModels] = {};
    uint8_t* slot_[kMaxModels] = {};
    uint8_t dummy_[16] = {};
    StateMap sm_;
    MatchModel mm_, mm2_;
    Mixer mixer_;
    // a3_ reads p_, declared first among the members and so already set; without kSse3 it holds no
    // points.
    Apm a1_{256}, a2_{kApm2}, a3_{p_.models & kSse3 ? kApm3 : 0};
    size_t apm2Base_ = 0;
    uint64_t word0_ = 0, word1_ = 0, word2_ = 0;
    uint32_t lineStart_ = 0, prevLine_ = 0;
    std::vector<uint16_t> ind1_, ind2_;
};

} // namespace

// The hash table, the match index at 4 bytes an entry, 256 state map entries of 4 bytes per model,
// the mixer, two bytes per APM point, the indirect tables, a fixed 64 KB, and size for the block's
// own bytes.
uint64_t ModelMemory(const Profile& p, uint64_t size)
{
    uint64_t m = (uint64_t(1) << p.tableBits) + (uint64_t(4) << p.matchBits);
    if (p.models & kMatch2)
        m += uint64_t(4) << std::max(12, p.matchBits - 2);
    m += uint64_t(ModelCount(p)) * 256 * 4;
    m += Mixer::MemoryFor(InputCount(p), SetsTotal(p));
    m += (256 + kApm2 + ((p.models & kSse3) ? kApm3 : 0)) * 33 * 2;
    if (p.models & kIndirect)
        m += 2 * 2 * 65536;
    m += 64 * 1024; // the predictor itself
    return m + size;
}

// [x1, x2] is the current range and P() the probability of a 1 in 12 bits; a 1 takes the low part
// [x1, xmid], a 0 the rest. At the start P() = 3072 gives xmid = 0xBFFFFFFF.
Bytes Compress(const Profile& p, uint8_t* data, size_t size)
{
    Bytes out;
    out.reserve(size / 3 + 64);
    Predictor pr(p, data);
    uint32_t x1 = 0, x2 = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) {
        int c = data[i];
        for (int b = 7; b >= 0; --b) {
            int y = (c >> b) & 1;
            uint32_t xmid = x1 + uint32_t((uint64_t(x2 - x1) * uint32_t(pr.P())) >> 12);
            y ? (x2 = xmid) : (x1 = xmid + 1);
            pr.Update(y);
            // While both ends share the top byte it can no longer change: it is written and both
            // ends shift left, x2 filling with ones.
            while (((x1 ^ x2) & 0xff000000u) == 0) {
                out.push_back(uint8_t(x2 >> 24));
                x1 <<= 8;
                x2 = (x2 << 8) | 255;
            }
        }
    }
    // Four bytes of x1 leave a value inside the final range for the decoder to read.
    for (int i = 0; i < 4; ++i) {
        out.push_back(uint8_t(x1 >> 24));
        x1 <<= 8;
    }
    return out;
}

// Mirrors Compress: x holds the next four coded bytes, and the bit is 1 exactly when x lies in
// [x1, xmid], the part the encoder takes for a 1.
Bytes Decompress(const Profile& p, const uint8_t* in, size_t n, size_t size)
{
    Bytes out(size);
    // The predictor writes each decoded byte into out as it completes and reads its history from
    // there.
    Predictor pr(p, out.data());
    size_t at = 0;
    // Past the end of the input zero bytes are read, so a short stream decodes to wrong bytes
    // rather than failing.
    auto next = [&]() -> uint32_t { return at < n ? in[at++] : 0; };
    uint32_t x1 = 0, x2 = 0xffffffffu, x = 0;
    for (int i = 0; i < 4; ++i)
        x = (x << 8) | next();
    for (size_t i = 0; i < size; ++i) {
        for (int b = 0; b < 8; ++b) {
            uint32_t xmid = x1 + uint32_t((uint64_t(x2 - x1) * uint32_t(pr.P())) >> 12);
            int y = x <= xmid;
            y ? (x2 = xmid) : (x1 = xmid + 1);
            pr.Update(y);
            while (((x1 ^ x2) & 0xff000000u) == 0) {
                x1 <<= 8;
                x2 = (x2 << 8) | 255;
                x = (x << 8) | next();
            }
        }
    }
    return out;
}

} // namespace arc::cm::v1
