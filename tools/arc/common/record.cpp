// A part's record packed: like values side by side (every name, then every
// size, every time...) so that LZMA finds them repeated, names cut to what
// differs from the name before, times as differences from the time before.
#include "record.h"

#include <lzma.h>

#include <algorithm>

namespace arc {

namespace {

constexpr uint8_t kStored = 0; // the columns as they are (tiny records)
constexpr uint8_t kLzma = 1;   // u32 dictionary, raw LZMA2
// No part's record is larger: a million files with long names fit.
constexpr uint64_t kMaxRecord = 1ull << 30;
constexpr uint64_t kMaxDict = 64ull << 20;

void PutZigzag(Bytes& out, int64_t v) { PutVar(out, (uint64_t(v) << 1) ^ uint64_t(v >> 63)); }

int64_t GetZigzag(Reader& rd)
{
    uint64_t v = rd.Var();
    return int64_t(v >> 1) ^ -int64_t(v & 1);
}

// Name as the count of leading bytes shared with the name before, and the
// rest.
void PutName(Bytes& out, const std::string& name, std::string* prev)
{
    size_t same = 0;
    while (same < name.size() && same < prev->size() && name[same] == (*prev)[same])
        ++same;
    PutVar(out, same);
    PutStr(out, std::string_view(name).substr(same));
    *prev = name;
}

// A name may share its start with the name before, so a few bytes of the
// record can stand for a long name: its whole length is charged before the
// name is made.
std::string GetName(Reader& rd, std::string* prev, RecordBudget* budget)
{
    uint64_t same = rd.Var();
    if (same > prev->size())
        rd.Fail();
    uint64_t rest = rd.Var();
    if (rest > rd.Left())
        rd.Fail();
    budget->Take(same + rest);
    const uint8_t* p = rd.Take(size_t(rest));
    // Made in room of its own size (an append to the shared part would
    // double it).
    std::string name;
    name.reserve(size_t(same + rest));
    name.append(*prev, 0, size_t(same));
    name.append(reinterpret_cast<const char*>(p), size_t(rest));
    *prev = name;
    return name;
}

// Version 3 starts the columns with the time written and counts the first
// mtime from it; version 4 keeps that time out of the columns (before the
// packed stream) and counts from zero, so that the packed size of a record
// does not change with the clock.
Bytes Columns(const std::vector<BlockEntry>& blocks, const std::vector<FolderEntry>& folders,
              int64_t createdNs, uint32_t version, const std::vector<LinkEntry>& links)
{
    Bytes d;
    if (version == kPartVersionPacked)
        PutU64(d, uint64_t(createdNs));
    PutVar(d, blocks.size());
    for (const BlockEntry& b : blocks) {
        PutStr(d, b.chain);
        PutStr(d, b.used);
        PutVar(d, b.offset);
        PutVar(d, b.length);
        PutVar(d, b.files.size());
    }
    PutVar(d, folders.size());
    std::string prev;
    for (const BlockEntry& b : blocks)
        for (const FileEntry& f : b.files)
            PutName(d, f.name, &prev);
    for (const BlockEntry& b : blocks)
        for (const FileEntry& f : b.files)
            PutVar(d, f.size);
    int64_t t = version == kPartVersionPacked ? createdNs : 0;
    for (const BlockEntry& b : blocks)
        for (const FileEntry& f : b.files) {
            PutZigzag(d, int64_t(uint64_t(f.mtimeNs) - uint64_t(t)));
            t = f.mtimeNs;
        }
    for (const BlockEntry& b : blocks)
        for (const FileEntry& f : b.files)
            PutVar(d, f.mode);
    for (const BlockEntry& b : blocks)
        for (const FileEntry& f : b.files)
            PutU32(d, f.crc);
    prev.clear();
    for (const FolderEntry& f : folders)
        PutName(d, f.name, &prev);
    for (const FolderEntry& f : folders) {
        PutZigzag(d, int64_t(uint64_t(f.mtimeNs) - uint64_t(t)));
        t = f.mtimeNs;
    }
    for (const FolderEntry& f : folders)
        PutVar(d, f.mode);
    if (version == kPartVersionLinks) {
        PutVar(d, links.size());
        prev.clear();
        for (const LinkEntry& l : links)
            PutName(d, l.name, &prev);
        for (const LinkEntry& l : links)
            PutStr(d, l.target);
        for (const LinkEntry& l : links) {
            PutZigzag(d, int64_t(uint64_t(l.mtimeNs) - uint64_t(t)));
            t = l.mtimeNs;
        }
    }
    return d;
}

void ReadColumns(const Bytes& d, PartInfo* part, uint64_t dataSize, uint32_t version, RecordBudget* budget)
{
    Reader rd(d, "part record");
    if (version == kPartVersionPacked)
        part->createdNs = int64_t(rd.U64());
    // Each block takes at least 5 bytes of the record, each file 9 (name 2,
    // size, time and mode 1 each, CRC 4) and each folder 4, so no count can
    // exceed what the record really holds.
    uint64_t nb = rd.Var();
    if (nb > rd.Left() / 5)
        rd.Fail();
    budget->Take(nb * kBlockEntryCost);
    std::vector<BlockEntry> blocks(static_cast<size_t>(nb));
    uint64_t files = 0;
    for (BlockEntry& b : blocks) {
        b.chain = rd.Str();
        b.used = rd.Str();
        budget->Take(b.chain.size() + b.used.size());
        b.offset = rd.Var();
        b.length = rd.Var();
        if (b.offset > dataSize || b.length > dataSize - b.offset)
            rd.Fail();
        uint64_t nf = rd.Var();
        files += nf;
        if (nf > d.size() / 9 || files > d.size() / 9)
            rd.Fail();
        budget->Take(nf * kFileEntryCost);
        b.files.resize(size_t(nf));
    }
    uint64_t nd = rd.Var();
    if (nd > d.size() / 4 || files * 9 + nd * 4 > rd.Left())
        rd.Fail();
    budget->Take(nd * kFolderEntryCost);
    std::string prev;
    for (BlockEntry& b : blocks)
        for (FileEntry& f : b.files)
            f.name = GetName(rd, &prev, budget);
    for (BlockEntry& b : blocks)
        for (FileEntry& f : b.files)
            f.size = rd.Var();
    int64_t t = version == kPartVersionPacked ? part->createdNs : 0;
    for (BlockEntry& b : blocks)
        for (FileEntry& f : b.files) {
            f.mtimeNs = int64_t(uint64_t(t) + uint64_t(GetZigzag(rd)));
            t = f.mtimeNs;
        }
    for (BlockEntry& b : blocks)
        for (FileEntry& f : b.files)
            f.mode = uint32_t(rd.Var());
    for (BlockEntry& b : blocks)
        for (FileEntry& f : b.files)
            f.crc = rd.U32();
    std::vector<FolderEntry> folders(static_cast<size_t>(nd));
    prev.clear();
    for (FolderEntry& f : folders)
        f.name = GetName(rd, &prev, budget);
    for (FolderEntry& f : folders) {
        f.mtimeNs = int64_t(uint64_t(t) + uint64_t(GetZigzag(rd)));
        t = f.mtimeNs;
    }
    for (FolderEntry& f : folders)
        f.mode = uint32_t(rd.Var());
    std::vector<LinkEntry> links;
    if (version == kPartVersionLinks) {
        // Each link takes at least 4 bytes: name 2, target length and time 1
        // each.
        uint64_t nl = rd.Var();
        if (nl > rd.Left() / 4)
            rd.Fail();
        budget->Take(nl * kLinkEntryCost);
        links.resize(size_t(nl));
        prev.clear();
        for (LinkEntry& l : links)
            l.name = GetName(rd, &prev, budget);
        for (LinkEntry& l : links) {
            uint64_t n = rd.Var();
            if (n > rd.Left())
                rd.Fail();
            budget->Take(n);
            const uint8_t* p = rd.Take(size_t(n));
            l.target.assign(reinterpret_cast<const char*>(p), size_t(n));
        }
        for (LinkEntry& l : links) {
            l.mtimeNs = int64_t(uint64_t(t) + uint64_t(GetZigzag(rd)));
            t = l.mtimeNs;
        }
    }
    if (!rd.AtEnd())
        rd.Fail();
    CheckBlocksApart(blocks);
    part->blocks = std::move(blocks);
    part->folders = std::move(folders);
    part->links = std::move(links);
}

lzma_options_lzma RecordOptions(uint32_t dict)
{
    lzma_options_lzma o;
    lzma_lzma_preset(&o, 9 | LZMA_PRESET_EXTREME);
    o.dict_size = dict;
    o.lc = 0;
    o.lp = 0;
    o.pb = 0;
    return o;
}

} // namespace

Bytes PackRecord(const std::vector<BlockEntry>& blocks, const std::vector<FolderEntry>& folders,
                 int64_t createdNs, uint32_t version, const std::vector<LinkEntry>& links)
{
    Bytes cols = Columns(blocks, folders, createdNs, version, links);
    Bytes out;
    if (version != kPartVersionPacked)
        PutU64(out, uint64_t(createdNs));
    PutVar(out, cols.size());
    size_t head = out.size();
    uint32_t dict = uint32_t(std::clamp<uint64_t>(cols.size(), LZMA_DICT_SIZE_MIN, kMaxDict));
    lzma_options_lzma o = RecordOptions(dict);
    lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&s, f) != LZMA_OK)
        throw RunError("cannot pack the part record (LZMA coder)");
    out.push_back(kLzma);
    PutU32(out, dict);
    size_t body = out.size();
    out.resize(body + lzma_stream_buffer_bound(cols.size()));
    s.next_in = cols.data();
    s.avail_in = cols.size();
    s.next_out = out.data() + body;
    s.avail_out = out.size() - body;
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    size_t used = out.size() - s.avail_out;
    lzma_end(&s);
    if (r != LZMA_STREAM_END)
        throw RunError("cannot pack the part record (LZMA coder)");
    out.resize(used);
    if (out.size() - head >= cols.size() + 1) {
        out.resize(head);
        out.push_back(kStored);
        out.insert(out.end(), cols.begin(), cols.end());
    }
    return out;
}

void CheckBlocksApart(const std::vector<BlockEntry>& blocks)
{
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const BlockEntry& b : blocks)
        if (b.length)
            ranges.emplace_back(b.offset, b.length);
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first - ranges[i - 1].first < ranges[i - 1].second)
            throw RunError("damaged part record (blocks overlap)");
}

void RecordBudget::Take(uint64_t bytes)
{
    if (bytes <= limit_ && held_ <= limit_ - bytes) {
        held_ += bytes;
        return;
    }
    // What is charged so far is only part of the need: the message names
    // the limit alone.
    throw RecordTooLarge("part record: needs more than the -ld limit (" + std::to_string(limit_ >> 20) +
                         " MB) to read");
}

void UnpackRecord(const Bytes& packed, PartInfo* part, uint64_t dataSize, uint32_t version,
                  RecordBudget* budget)
{
    RecordBudget unlimited(UINT64_MAX);
    if (!budget)
        budget = &unlimited;
    Reader rd(packed, "part record");
    if (version != kPartVersionPacked)
        part->createdNs = int64_t(rd.U64());
    uint64_t size = rd.Var();
    if (size > kMaxRecord)
        rd.Fail();
    uint8_t coder = rd.U8();
    Bytes cols;
    // The columns are held while the entries are made from them; what
    // unpacking them holds is given back once they are read.
    uint64_t transient = 0;
    const auto take = [&](uint64_t bytes) {
        budget->Take(bytes);
        transient += bytes;
    };
    if (coder == kStored) {
        if (rd.Left() != size)
            rd.Fail();
        take(size);
        const uint8_t* p = rd.Take(size_t(size));
        cols.assign(p, p + size);
    } else if (coder == kLzma) {
        uint32_t dict = rd.U32();
        // The packer cuts the dictionary to the record and to 64 MB.
        if (dict < LZMA_DICT_SIZE_MIN || dict > std::clamp<uint64_t>(size, LZMA_DICT_SIZE_MIN, kMaxDict))
            rd.Fail();
        lzma_options_lzma o = RecordOptions(dict);
        lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
        // The decoder's dictionary, and the columns with the room their
        // buffer grows by (it doubles, so up to twice what it holds).
        const uint64_t decoder = lzma_raw_decoder_memusage(f);
        take((decoder == UINT64_MAX ? dict : decoder) + 2 * size);
        lzma_stream s = LZMA_STREAM_INIT;
        if (lzma_raw_decoder(&s, f) != LZMA_OK)
            throw RunError("cannot read the part record (LZMA decoder)");
        s.next_in = packed.data() + (packed.size() - rd.Left());
        s.avail_in = rd.Left();
        // The buffer grows with what the stream really holds, so a size
        // that the data cannot back costs no large allocation.
        size_t used = 0;
        lzma_ret r = LZMA_OK;
        while (r == LZMA_OK) {
            if (used == cols.size()) {
                if (cols.size() > size)
                    break;
                cols.resize(size_t(std::min<uint64_t>(size + 1, std::max<size_t>(2 * cols.size(), 1 << 16))));
            }
            s.next_out = cols.data() + used;
            s.avail_out = cols.size() - used;
            r = lzma_code(&s, LZMA_FINISH);
            used = cols.size() - s.avail_out;
            if (r == LZMA_OK && s.avail_in == 0 && s.avail_out != 0)
                break;
        }
        bool whole = r == LZMA_STREAM_END && s.avail_in == 0 && used == size;
        lzma_end(&s);
        if (!whole)
            rd.Fail();
        cols.resize(used);
    } else {
        rd.Fail();
    }
    ReadColumns(cols, part, dataSize, version, budget);
    budget->Give(transient);
}

} // namespace arc
