// Word dictionary for text ahead of PPMd or CM: the words (runs of ASCII
// letters, digits and '_') that pay for their place are replaced by codes of
// one or two bytes, so the model behind sees each frequent word as one symbol
// and reaches further back with the same order. The most frequent words get
// one-byte codes. Code bytes are bytes the block (nearly) never holds; a
// literal code byte in the text is preceded by the escape byte. With the
// capital mode a word written with a capital first letter ("Size") is a
// capital mark and the code of its lower-case form ("size").
//
// A chunk is cut into blocks, each with its own dictionary. A block that is
// not text (less than 90% printable or UTF-8 bytes) or that the dictionary
// does not shorten is stored as it is.
//
// Output per chunk: version byte, chunk size (varint), block size (varint);
// per block a mode byte: 0 = the block's bytes; 1 = escape byte, capital
// mark byte (equal to the escape byte when the mode is off), code-byte count
// K (byte) and the K code bytes, one-byte code count N1 (varint), word count
// (varint), each word as length byte and bytes, coded size (varint) and the
// coded bytes. Word i < N1 is code byte i; word i >= N1 is code byte
// N1 + (i - N1) / 256 followed by the byte (i - N1) % 256.
#include "../common/stages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace arc {

namespace {

constexpr uint8_t kVersion = 1;
constexpr uint64_t kMaxChunk = uint64_t(4) << 30; // larger than any chunk the archiver cuts
constexpr size_t kMinWord = 2;                    // a shorter word never pays for a code
constexpr size_t kMinCodes = 8;                   // fewer free bytes: the block is stored

bool WordByte(uint8_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool Upper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool Lower(uint8_t c) { return c >= 'a' && c <= 'z'; }

// A capitalised word ("Size": capital first letter, no other capital).
bool Capitalised(std::string_view w)
{
    if (w.size() < 2 || !Upper(uint8_t(w[0])))
        return false;
    for (size_t i = 1; i < w.size(); ++i)
        if (Upper(uint8_t(w[i])))
            return false;
    return true;
}

bool LooksLikeText(const uint8_t* d, size_t n)
{
    size_t text = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = d[i];
        text += (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t' || c >= 0x80;
    }
    return text * 10 >= n * 9;
}

struct Params {
    uint64_t block, mincount, words, mingain, maxlen;
    bool capital;
};

enum Role : uint8_t { kLiteral, kEscape, kCapital, kCode1, kCode2 };

// Codes one block; returns false when the block is better stored.
bool CodeBlock(const uint8_t* d, size_t n, const Params& pr, uint64_t memLimit, Bytes& out)
{
    if (n < 64 || !LooksLikeText(d, n))
        return false;
    std::array<uint64_t, 256> count{};
    for (size_t i = 0; i < n; ++i)
        ++count[d[i]];
    // Code bytes: never word bytes, blank or line ends; the rarest first,
    // each at most once in 4096 bytes of the block (each costs an escape).
    std::vector<uint8_t> free;
    for (int c = 0; c < 256; ++c)
        if (!WordByte(uint8_t(c)) && c != ' ' && c != '\n' && c != '\r' && c != '\t' && count[c] * 4096 <= n)
            free.push_back(uint8_t(c));
    std::stable_sort(free.begin(), free.end(), [&](uint8_t a, uint8_t b) { return count[a] < count[b]; });
    size_t reserved = pr.capital ? 2 : 1;
    if (free.size() < kMinCodes + reserved)
        return false;
    free.resize(std::min<size_t>(free.size(), 128 + reserved));
    const uint8_t esc = free[0], cap = pr.capital ? free[1] : free[0];
    std::vector<uint8_t> codes(free.begin() + long(reserved), free.end());
    // Put the code bytes in byte order, so that the codes of similar ranks
    // look alike to the model.
    std::sort(codes.begin(), codes.end());
    const size_t k = codes.size();

    // Count the words; the map stops taking new words at its memory share
    // (about 64 bytes a word).
    std::unordered_map<std::string_view, uint64_t> seen;
    const uint64_t maxWords = memLimit ? std::max<uint64_t>(memLimit / 2 / 64, 4096) : ~0ull;
    for (size_t i = 0; i < n;) {
        if (!WordByte(d[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && WordByte(d[j]))
            ++j;
        std::string_view w(reinterpret_cast<const char*>(d + i), j - i);
        i = j;
        if (w.size() < kMinWord || w.size() > pr.maxlen)
            continue;
        auto it = seen.find(w);
        if (it != seen.end())
            ++it->second;
        else if (seen.size() < maxWords)
            seen.emplace(w, 1);
    }
    if (pr.capital) {
        // "Size" counts for "size".
        for (auto it = seen.begin(); it != seen.end();) {
            if (Capitalised(it->first)) {
                std::string low(it->first);
                low[0] = char(low[0] - 'A' + 'a');
                auto lt = seen.find(low);
                if (lt != seen.end()) {
                    lt->second += it->second;
                    it = seen.erase(it);
                    continue;
                }
            }
            ++it;
        }
    }
    // Candidates: often enough, paying for their place with two-byte codes.
    struct Cand {
        std::string_view w;
        uint64_t n;
    };
    std::vector<Cand> cands;
    for (const auto& [w, c] : seen) {
        if (c < pr.mincount)
            continue;
        int64_t gain = int64_t(c) * (int64_t(w.size()) - 2) - int64_t(w.size()) - 1;
        if (gain > 0 && uint64_t(gain) >= pr.mingain)
            cands.push_back({w, c});
    }
    std::sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) {
        uint64_t ga = a.n * a.w.size(), gb = b.n * b.w.size();
        return a.n != b.n ? a.n > b.n : ga != gb ? ga > gb : a.w < b.w;
    });
    // One-byte codes for the first N1 words; the other K - N1 code bytes
    // start two-byte codes.
    size_t words = std::min<size_t>(cands.size(), size_t(pr.words));
    words = std::min(words, k * 256);
    size_t n1 = k;
    while (n1 > 0 && (k - n1) * 256 + n1 < words)
        --n1;
    n1 = std::min(n1, words);
    words = std::min(words, n1 + (k - n1) * 256);
    if (words == 0)
        return false;
    cands.resize(words);

    std::unordered_map<std::string_view, uint32_t> index;
    index.reserve(words * 2);
    for (size_t i = 0; i < words; ++i)
        index.emplace(cands[i].w, uint32_t(i));
    std::array<uint8_t, 256> role{};
    role[esc] = kEscape;
    role[cap] = pr.capital ? kCapital : kEscape;
    for (size_t i = 0; i < k; ++i)
        role[codes[i]] = i < n1 ? kCode1 : kCode2;

    Bytes coded;
    // Escapes can make it a little longer than the block (then the block
    // is stored): room for that at once, never a copy beside itself.
    coded.reserve(n + n / 16 + 64);
    auto putCode = [&](uint32_t w) {
        if (w < n1) {
            coded.push_back(codes[w]);
        } else {
            coded.push_back(codes[n1 + (w - n1) / 256]);
            coded.push_back(uint8_t((w - n1) % 256));
        }
    };
    std::string low;
    for (size_t i = 0; i < n;) {
        if (!WordByte(d[i])) {
            if (role[d[i]] != kLiteral)
                coded.push_back(esc);
            coded.push_back(d[i++]);
            continue;
        }
        size_t j = i;
        while (j < n && WordByte(d[j]))
            ++j;
        std::string_view w(reinterpret_cast<const char*>(d + i), j - i);
        auto it = index.find(w);
        if (it != index.end()) {
            putCode(it->second);
        } else if (pr.capital && Capitalised(w)) {
            low.assign(w);
            low[0] = char(low[0] - 'A' + 'a');
            auto lt = index.find(low);
            if (lt != index.end()) {
                coded.push_back(cap);
                putCode(lt->second);
            } else {
                coded.insert(coded.end(), d + i, d + j);
            }
        } else {
            coded.insert(coded.end(), d + i, d + j);
        }
        i = j;
    }

    Bytes head;
    head.push_back(esc);
    head.push_back(cap);
    head.push_back(uint8_t(k));
    head.insert(head.end(), codes.begin(), codes.end());
    PutVar(head, n1);
    PutVar(head, words);
    for (size_t i = 0; i < words; ++i) {
        head.push_back(uint8_t(cands[i].w.size()));
        head.insert(head.end(), cands[i].w.begin(), cands[i].w.end());
    }
    PutVar(head, coded.size());
    if (head.size() + coded.size() >= n)
        return false;
    out.push_back(1);
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), coded.begin(), coded.end());
    return true;
}

// The block size: the encoder and its memory estimate take it from here.
uint64_t BlockOf(const Options& opt)
{
    return std::clamp<uint64_t>(opt.Get("block", kMaxChunk), 1, kMaxChunk);
}

// The longest output: the head, then every block stored with its flag.
uint64_t OutBound(uint64_t n, uint64_t block) { return 32 + n + (n / block + 1); }

// Bytes a word the block's count keeps costs at most: its entry in the
// count (a node of the hash map and its bucket, with the growth of both),
// and as a candidate its entry in the candidates, the index and the head.
constexpr uint64_t kWordCost = 96 + 32 + 48 + 8;

} // namespace

// What packing holds: the output, and for the block being coded the count
// of its words (at most one per three bytes, at most what the limit's
// share allows), the candidates and the block's coded bytes. Unpacking
// holds the output and the words' views.
uint64_t DictPackMemory(const Options& opt, uint64_t n, const StageEnv& env, StageNeed* sn)
{
    const uint64_t block = std::min(BlockOf(opt), std::max<uint64_t>(n, 1));
    const uint64_t maxWords = env.memCompress ? std::max<uint64_t>(env.memCompress / 2 / 64, 4096) : ~0ull;
    const uint64_t words = std::min(maxWords, block / (kMinWord + 1) + 1);
    const uint64_t coding = words * kWordCost + block + block / 16 + 64 + (64 << 10);
    sn->outBound = OutBound(n, BlockOf(opt));
    sn->unpack = n + 16 * std::min<uint64_t>(block, 1 << 16) * 2 + (1 << 20);
    return sn->outBound + coding;
}

Bytes DictEncode(const Options& opt, Bytes&& in, const StageEnv& env, std::string* eff)
{
    const uint64_t n = in.size();
    Params pr;
    pr.block = BlockOf(opt);
    pr.mincount = opt.Get("mincount", 4);
    pr.words = opt.Get("words", 1 << 16);
    // By default a word must save a two-thousandth of the block: the model
    // behind predicts the rarer words nearly as well as it would their codes.
    pr.mingain = opt.Get("mingain", ~0ull);
    pr.maxlen = opt.Get("maxlen", 64);
    pr.capital = opt.Get("capital", 0) != 0;

    Bytes out;
    out.reserve(size_t(OutBound(n, pr.block)));
    out.push_back(kVersion);
    PutVar(out, n);
    PutVar(out, pr.block);
    uint64_t coded = 0, stored = 0;
    for (uint64_t b0 = 0; b0 < n; b0 += pr.block) {
        size_t bn = size_t(std::min(pr.block, n - b0));
        const uint8_t* d = in.data() + b0;
        Params bp = pr;
        if (bp.mingain == ~0ull)
            bp.mingain = std::max<uint64_t>(bn / 2048, 16);
        if (CodeBlock(d, bn, bp, env.memCompress, out)) {
            coded += bn;
        } else {
            out.push_back(0);
            out.insert(out.end(), d, d + bn);
            stored += bn;
        }
    }
    *eff = "dict:b" + std::to_string(pr.block) + "b:c" + std::to_string(pr.mincount) + ":l" +
           std::to_string(pr.words) +
           (pr.mingain == ~0ull ? std::string() : ":m" + std::to_string(pr.mingain)) + ":s" +
           std::to_string(pr.maxlen) + (pr.capital ? ":p" : "") + " (" + SizeText(coded) + " coded, " +
           SizeText(stored) + " kept)";
    return out;
}

Bytes DictDecode(Bytes&& in, const StageEnv& env)
{
    Reader rd(in, "dict data");
    if (rd.U8() != kVersion)
        rd.Fail();
    const uint64_t n = rd.Var();
    const uint64_t block = rd.Var();
    // Each input byte yields at most one word of 255 bytes.
    if (n > kMaxChunk || block == 0 || n / 255 > in.size())
        rd.Fail();
    if (env.memDecompress && n > env.memDecompress)
        throw RunError("dict: needs " + std::to_string((n + (1 << 20) - 1) >> 20) +
                       " MB to unpack, more than the -ld limit");
    Bytes out;
    out.reserve(size_t(n));
    std::vector<std::string_view> words;
    for (uint64_t b0 = 0; b0 < n; b0 += block) {
        const size_t bn = size_t(std::min(block, n - b0));
        const uint8_t mode = rd.U8();
        if (mode == 0) {
            const uint8_t* p = rd.Take(bn);
            out.insert(out.end(), p, p + bn);
            continue;
        }
        if (mode != 1)
            rd.Fail();
        std::array<uint8_t, 256> role{};
        std::array<uint16_t, 256> rank{};
        const uint8_t esc = rd.U8(), cap = rd.U8();
        role[esc] = kEscape;
        if (cap != esc)
            role[cap] = kCapital;
        const size_t k = rd.U8();
        const uint8_t* codes = rd.Take(k);
        const uint64_t n1 = rd.Var(), count = rd.Var();
        if (k == 0 || n1 > k || count < n1 || count - n1 > (k - n1) * 256)
            rd.Fail();
        for (size_t i = 0; i < k; ++i) {
            if (role[codes[i]] != kLiteral)
                rd.Fail();
            role[codes[i]] = i < n1 ? kCode1 : kCode2;
            rank[codes[i]] = uint16_t(i);
        }
        words.clear();
        for (uint64_t i = 0; i < count; ++i) {
            size_t len = rd.U8();
            if (len == 0)
                rd.Fail();
            words.emplace_back(reinterpret_cast<const char*>(rd.Take(len)), len);
        }
        const uint64_t codedSize = rd.Var();
        if (codedSize > rd.Left())
            rd.Fail();
        const uint8_t* c = rd.Take(size_t(codedSize));
        const uint8_t* end = c + codedSize;
        const size_t target = out.size() + bn;
        auto word = [&](bool capital) {
            if (c == end)
                rd.Fail();
            uint8_t b = *c++;
            size_t w;
            if (role[b] == kCode1) {
                w = rank[b];
            } else if (role[b] == kCode2) {
                if (c == end)
                    rd.Fail();
                w = n1 + (rank[b] - n1) * 256 + *c++;
                if (w >= count)
                    rd.Fail();
            } else {
                rd.Fail();
            }
            std::string_view s = words[w];
            if (s.size() > target - out.size() || (capital && !Lower(uint8_t(s[0]))))
                rd.Fail();
            size_t at = out.size();
            out.insert(out.end(), s.begin(), s.end());
            if (capital)
                out[at] = uint8_t(out[at] - 'a' + 'A');
        };
        while (c < end) {
            uint8_t b = *c;
            switch (role[b]) {
            case kLiteral:
                if (out.size() == target)
                    rd.Fail();
                out.push_back(b);
                ++c;
                break;
            case kEscape:
                if (++c == end || out.size() == target)
                    rd.Fail();
                out.push_back(*c++);
                break;
            case kCapital:
                ++c;
                word(true);
                break;
            default:
                word(false);
                break;
            }
        }
        if (out.size() != target)
            rd.Fail();
    }
    if (!rd.AtEnd())
        rd.Fail();
    return out;
}

} // namespace arc
