#include "archive.h"
#include "record.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <unistd.h>

namespace arc {

namespace {

const uint8_t kPartMagic[4] = {'Z', 'P', 'R', 'T'};
const uint8_t kTailMagic[4] = {'Z', 'E', 'N', 'D'};
// Version 1: blocks only. Version 2: the record ends with the part's empty
// folders. Version 3: the record packed (record.cpp). Version 4 (written
// now): packed, with the time written outside the packed columns. Version
// 5: version 4 with symbolic links (written only for a part that has them,
// so older readers refuse just those parts).
constexpr uint32_t kPartVersion = 1;
constexpr uint32_t kPartVersionFolders = 2;

int64_t NowNs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Bytes EncodeRecord(const std::vector<BlockEntry>& blocks, const std::vector<FolderEntry>& folders,
                   int64_t createdNs)
{
    Bytes d;
    PutU64(d, uint64_t(createdNs));
    PutVar(d, blocks.size());
    for (const BlockEntry& b : blocks) {
        PutStr(d, b.chain);
        PutStr(d, b.used);
        PutVar(d, b.offset);
        PutVar(d, b.length);
        PutVar(d, b.files.size());
        for (const FileEntry& f : b.files) {
            PutStr(d, f.name);
            PutVar(d, f.size);
            PutU64(d, uint64_t(f.mtimeNs));
            PutVar(d, f.mode);
            PutU32(d, f.crc);
        }
    }
    if (!folders.empty()) {
        PutVar(d, folders.size());
        for (const FolderEntry& f : folders) {
            PutStr(d, f.name);
            PutU64(d, uint64_t(f.mtimeNs));
            PutVar(d, f.mode);
        }
    }
    return d;
}

void DecodeRecord(const Bytes& d, PartInfo* part, uint64_t dataSize, uint32_t version, RecordBudget* budget)
{
    Reader rd(d, "part record");
    part->createdNs = int64_t(rd.U64());
    // Every entry takes bytes of the record (a block at least 5, a file 15,
    // a folder 10), so no count can exceed what the record holds; each is
    // charged before it is made.
    uint64_t nb = rd.Var();
    if (nb > d.size())
        rd.Fail();
    for (uint64_t i = 0; i < nb; ++i) {
        BlockEntry b;
        b.chain = rd.Str();
        b.used = rd.Str();
        budget->Take(kBlockEntryCost + b.chain.size() + b.used.size());
        b.offset = rd.Var();
        b.length = rd.Var();
        if (b.offset > dataSize || b.length > dataSize - b.offset)
            rd.Fail();
        uint64_t nf = rd.Var();
        if (nf > d.size())
            rd.Fail();
        for (uint64_t k = 0; k < nf; ++k) {
            FileEntry f;
            f.name = rd.Str();
            budget->Take(kFileEntryCost + f.name.size());
            f.size = rd.Var();
            f.mtimeNs = int64_t(rd.U64());
            f.mode = uint32_t(rd.Var());
            f.crc = rd.U32();
            b.files.push_back(std::move(f));
        }
        part->blocks.push_back(std::move(b));
    }
    if (version == kPartVersionFolders) {
        uint64_t nd = rd.Var();
        if (nd > d.size())
            rd.Fail();
        for (uint64_t i = 0; i < nd; ++i) {
            FolderEntry f;
            f.name = rd.Str();
            budget->Take(kFolderEntryCost + f.name.size());
            f.mtimeNs = int64_t(rd.U64());
            f.mode = uint32_t(rd.Var());
            part->folders.push_back(std::move(f));
        }
    }
    if (!rd.AtEnd())
        rd.Fail();
    CheckBlocksApart(part->blocks);
}

} // namespace

ArchiveScan ScanArchive(int fd, const std::string& path, const ScanOptions& options)
{
    ArchiveScan scan;
    RecordBudget budget(options.memory ? options.memory : DefaultUnpackLimit());
    off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0)
        throw RunError("cannot read " + path);
    scan.fileSize = uint64_t(size);
    uint8_t magic[8];
    if (scan.fileSize < sizeof magic)
        throw RunError(path + " is not an archive (too short)");
    PReadAll(fd, magic, sizeof magic, 0, path);
    if (std::memcmp(magic, kArchiveMagic, sizeof magic) != 0)
        throw RunError(path + " is not an archive of this program");
    uint64_t pos = sizeof magic;
    while (pos < scan.fileSize) {
        uint64_t left = scan.fileSize - pos;
        auto stop = [&](ArchiveScan::Tail t, const std::string& why) {
            scan.tail = t;
            scan.problem =
                why + " at offset " + std::to_string(pos) + " (" + std::to_string(left) + " bytes)";
        };
        if (left < kPartHeadSize) {
            stop(ArchiveScan::Unfinished, "unfinished part");
            break;
        }
        uint8_t head[kPartHeadSize];
        PReadAll(fd, head, sizeof head, pos, path);
        if (std::memcmp(head, kPartMagic, 4) != 0) {
            stop(ArchiveScan::Damaged, "damaged part");
            break;
        }
        uint64_t dataLen = GetU64(head + 8), recLen = GetU64(head + 16);
        uint32_t headCrc = GetU32(head + 24);
        if (dataLen == 0 && recLen == 0 && headCrc == 0) {
            stop(ArchiveScan::Unfinished, "unfinished part");
            break;
        }
        uint32_t version = GetU32(head + 4);
        if (headCrc != Crc32(head, 24) || GetU32(head + 28) != 0 ||
            (version != kPartVersion && version != kPartVersionFolders && version != kPartVersionPacked &&
             version != kPartVersionTimed && version != kPartVersionLinks)) {
            stop(ArchiveScan::Damaged, "damaged part head");
            break;
        }
        if (dataLen > left || recLen > left || kPartHeadSize + dataLen + recLen + kPartTailSize > left) {
            stop(ArchiveScan::Damaged, "cut-off part");
            break;
        }
        // The record as stored is held while it is read.
        const uint64_t heldBefore = budget.Held();
        try {
            budget.Take(recLen + kPartTailSize);
        } catch (const RecordTooLarge& e) {
            stop(ArchiveScan::Damaged, e.what());
            break;
        }
        Bytes rec(size_t(recLen) + kPartTailSize);
        PReadAll(fd, rec.data(), rec.size(), pos + kPartHeadSize + dataLen, path);
        const uint8_t* tail = rec.data() + recLen;
        uint64_t partLen = kPartHeadSize + dataLen + recLen + kPartTailSize;
        if (std::memcmp(tail, kTailMagic, 4) != 0 || GetU32(tail + 4) != Crc32(rec.data(), size_t(recLen)) ||
            GetU64(tail + 8) != partLen) {
            stop(ArchiveScan::Damaged, "damaged part record");
            break;
        }
        rec.resize(size_t(recLen));
        PartInfo part;
        part.start = pos;
        part.dataStart = pos + kPartHeadSize;
        part.end = pos + partLen;
        try {
            if (version == kPartVersionPacked || version == kPartVersionTimed || version == kPartVersionLinks)
                UnpackRecord(rec, &part, dataLen, version, &budget);
            else
                DecodeRecord(rec, &part, dataLen, version, &budget);
        } catch (const RecordTooLarge& e) {
            stop(ArchiveScan::Damaged, e.what());
            break;
        } catch (const RunError& e) {
            stop(ArchiveScan::Damaged, e.what());
            break;
        }
        Bytes().swap(rec);
        budget.Give(recLen + kPartTailSize);
        if (options.onPart) {
            // The part is handed over and only its place is kept.
            options.onPart(part);
            part.blocks = {};
            part.folders = {};
            part.links = {};
            budget.Give(budget.Held() - heldBefore);
        }
        scan.parts.push_back(std::move(part));
        pos += partLen;
    }
    scan.validEnd = pos;
    if (scan.tail == ArchiveScan::Clean)
        scan.validEnd = scan.fileSize;
    return scan;
}

PartWriter::PartWriter(int fd, uint64_t start, const std::string& what)
    : fd_(fd), start_(start), pos_(start), what_(what)
{
    uint8_t zero[kPartHeadSize] = {};
    std::memcpy(zero, kPartMagic, 4);
    PWriteAll(fd_, zero, sizeof zero, pos_, what_);
    pos_ += kPartHeadSize;
}

void PartWriter::BeginBlock(const std::string& chain)
{
    cur_ = BlockEntry{};
    cur_.chain = chain;
    cur_.offset = pos_ - start_ - kPartHeadSize;
}

void PartWriter::AddChunk(uint64_t rawSize, const Bytes& coded)
{
    Bytes head;
    PutU64(head, rawSize);
    PutU64(head, coded.size());
    PutU32(head, Crc32(coded));
    PWriteAll(fd_, head.data(), head.size(), pos_, what_);
    pos_ += head.size();
    PWriteAll(fd_, coded.data(), coded.size(), pos_, what_);
    pos_ += coded.size();
}

void PartWriter::EndBlock(std::vector<FileEntry> files, const std::string& used)
{
    cur_.files = std::move(files);
    cur_.used = used;
    cur_.length = pos_ - start_ - kPartHeadSize - cur_.offset;
    blocks_.push_back(std::move(cur_));
}

void PartWriter::Finish()
{
    uint64_t dataLen = DataSize();
    // ARC_PLAIN_RECORD writes the record unpacked, as versions 1 and 2 hold
    // it: for tests that edit a record by hand or read the older parts.
    // ARC_RECORD_VERSION3 writes it packed as version 3 did, with the time
    // inside the packed columns.
    // Both write as the runs of those versions did: without links, which
    // no older layout holds. A part with links is written as version 5.
    const bool plain = std::getenv("ARC_PLAIN_RECORD") != nullptr;
    const bool older = plain || std::getenv("ARC_RECORD_VERSION3");
    if (older)
        links_.clear();
    const uint32_t packed = !links_.empty() ? kPartVersionLinks
                            : older         ? kPartVersionPacked
                                            : kPartVersionTimed;
    Bytes rec = plain ? EncodeRecord(blocks_, folders_, NowNs())
                      : PackRecord(blocks_, folders_, NowNs(), packed, links_);
    Bytes tail(kTailMagic, kTailMagic + 4);
    PutU32(tail, Crc32(rec));
    PutU64(tail, kPartHeadSize + dataLen + rec.size() + kPartTailSize);
    rec.insert(rec.end(), tail.begin(), tail.end());
    PWriteAll(fd_, rec.data(), rec.size(), pos_, what_);
    pos_ += rec.size();
    // Record and tail reach the disk before the head names them.
    if (fdatasync(fd_) != 0)
        throw RunError("cannot write " + what_ + " (sync failed)");
    Bytes head(kPartMagic, kPartMagic + 4);
    PutU32(head, !plain ? packed : folders_.empty() ? kPartVersion : kPartVersionFolders);
    PutU64(head, dataLen);
    PutU64(head, rec.size() - kPartTailSize);
    PutU32(head, Crc32(head));
    PWriteAll(fd_, head.data(), head.size(), start_, what_);
    if (fdatasync(fd_) != 0)
        throw RunError("cannot write " + what_ + " (sync failed)");
}

StageEnv ChunkStageEnv(const Chain& chain, const StageEnv& env)
{
    // Stages that hold much memory (all but the light ones) share the
    // limits equally.
    uint64_t heavy = 0;
    for (const Step& s : chain)
        if ((s.method->kind == MethodKind::Coder || s.method->kind == MethodKind::Filter) && !s.method->light)
            ++heavy;
    heavy = std::max<uint64_t>(heavy, 1);
    StageEnv stageEnv = env;
    stageEnv.memCompress = env.memCompress / heavy;
    stageEnv.memDecompress = env.memDecompress / heavy;
    stageEnv.memHold = env.memHold / heavy;
    stageEnv.state = nullptr;
    stageEnv.selfTest = nullptr;
    return stageEnv;
}

// Whether a stage from `from` on looks at its input with only stages the
// estimate runs for real before it.
bool LooksAhead(const Chain& chain, size_t from)
{
    for (size_t j = from; j < chain.size(); ++j) {
        if (chain[j].method->estimateLooks)
            return true;
        if (!chain[j].method->estimateRuns)
            return false;
    }
    return false;
}

bool EstimateReads(const Chain& chain) { return LooksAhead(chain, 0); }

ChainNeed ChainPackNeed(const Chain& chain, uint64_t inBytes, uint64_t blockBytes, const StageEnv& env,
                        uint64_t unpackLimit, bool test, const Bytes* chunk, ChunkCache* cache)
{
    ChainNeed need;
    const StageEnv shared = ChunkStageEnv(chain, env);
    SelfTest offer; // only its address is handed on: it tells the stage that -t asks
    uint64_t size = inBytes, block = std::max(blockBytes, inBytes), kept = 0;
    need.pack = inBytes;
    // The unpacking of -t, stage by stage from the last: each stage's input
    // (what it packed) beside what its decoder holds (its output among it).
    std::vector<uint64_t> unpacks;
    uint64_t unpackKept = 0;
    bool selfTested = false;
    // The chunk as it comes to each stage while the estimate has it: the
    // stages before one that looks at it are run on it as the pack runs
    // them (the first chunk of a block: no window of chunks before).
    const Bytes* data =
        chunk && chunk->size() == inBytes && blockBytes <= inBytes && LooksAhead(chain, 0) ? chunk : nullptr;
    Bytes ran;
    StageStates states(chain.size());
    for (size_t i = 0; i < chain.size(); ++i) {
        const Step& s = chain[i];
        StageEnv stageEnv = shared;
        stageEnv.selfTest = test && i + 1 == chain.size() ? &offer : nullptr;
        StageNeed sn;
        sn.blockBytes = block;
        sn.unpackLimit = unpackLimit;
        sn.data = data;
        sn.cache = cache;
        uint64_t holds;
        if (s.method->packMemory) {
            holds = s.method->packMemory(s.options, size, stageEnv, &sn);
        } else {
            // Nothing known: the stage's whole share, an output twice its
            // input, and unpacking as much again.
            sn.outBound = 2 * size + 4096;
            holds = std::max(stageEnv.memCompress, sn.outBound);
            sn.unpack = holds + size;
        }
        need.pack = std::max(need.pack, kept + size + holds);
        Note("  need: " + s.Text() + " on " + std::to_string(size) + " bytes holds " + std::to_string(holds) +
             " (share " + std::to_string(stageEnv.memCompress) + "), out at most " +
             std::to_string(sn.outBound) + ", kept " + std::to_string(sn.kept) + ", unpacking " +
             std::to_string(sn.unpack) + (sn.selfTested ? ", checks itself" : ""));
        if (data && s.method->estimateRuns && LooksAhead(chain, i + 1)) {
            // A filter that fails here fails the pack too; the estimate
            // then goes on with the worst case.
            try {
                StageEnv runEnv = shared;
                runEnv.state = &states[i];
                std::string used;
                ran = s.method->encode(s.options, Bytes(*data), runEnv, &used);
                data = &ran;
                sn.outBound = std::min<uint64_t>(sn.outBound, ran.size());
            } catch (const std::exception&) {
                data = nullptr;
            }
        } else {
            data = nullptr;
        }
        kept += sn.kept;
        if (i + 1 == chain.size())
            selfTested = test && sn.selfTested;
        if (!(i + 1 == chain.size() && selfTested))
            unpacks.push_back(sn.outBound + sn.unpack);
        unpackKept += sn.unpackKept;
        need.unbounded = need.unbounded || sn.unbounded;
        // The rest of the block grows as this chunk does.
        const uint64_t later = block - size;
        block = sn.outBound + (size ? uint64_t(double(later) * (double(sn.outBound) / double(size))) : later);
        size = sn.outBound;
    }
    need.outBound = size;
    if (test) {
        // The test unpacks the chunk just packed; a block's last chunk (its
        // only one, in a small block) once packing has let its states go.
        // The first chunk of a longer block is unpacked with the packing
        // stages' states still held (the repetition filter's window), and
        // its later chunks after the part is written, with the unpacking
        // stages' windows. A stored chunk is its own copy.
        uint64_t one = size;
        for (uint64_t u : unpacks)
            one = std::max(one, u);
        need.test = blockBytes > inBytes ? std::max(kept + one, unpackKept + one) : one;
    }
    return need;
}

Bytes EncodeStage(const Chain& chain, size_t i, Bytes&& data, const StageEnv& env, std::string* used,
                  StageStates* states)
{
    const Step& s = chain[i];
    states->resize(chain.size());
    StageEnv stageEnv = ChunkStageEnv(chain, env);
    stageEnv.state = &(*states)[i];
    // Only the chain's last stage may test itself while it packs.
    stageEnv.selfTest = i + 1 == chain.size() ? env.selfTest : nullptr;
    std::string eff;
    Bytes out = s.method->encode(s.options, std::move(data), stageEnv, &eff);
    if (!used->empty())
        *used += '+';
    *used += eff.empty() ? s.Text() : eff;
    if (s.method->kind == MethodKind::PassThrough)
        Note("  stage " + s.Text() + ": passed through unchanged (not implemented here)");
    return out;
}

Bytes EncodeChunk(const Chain& chain, Bytes&& raw, const StageEnv& env, std::string* used,
                  StageStates* states)
{
    Bytes data = std::move(raw);
    used->clear();
    states->resize(chain.size());
    for (size_t i = 0; i < chain.size(); ++i)
        data = EncodeStage(chain, i, std::move(data), env, used, states);
    return data;
}

void CheckBlockChunks(int fd, const PartInfo& part, const BlockEntry& block, const std::string& what)
{
    uint64_t pos = part.dataStart + block.offset;
    const uint64_t end = pos + block.length;
    Bytes data;
    while (pos < end) {
        if (end - pos < kChunkHeadSize)
            throw RunError("damaged " + what + ": cut-off chunk");
        uint8_t head[kChunkHeadSize];
        PReadAll(fd, head, sizeof head, pos, what);
        pos += sizeof head;
        const uint64_t codedSize = GetU64(head + 8);
        if (codedSize > end - pos)
            throw RunError("damaged " + what + ": cut-off chunk");
        data.resize(size_t(codedSize));
        PReadAll(fd, data.data(), data.size(), pos, what);
        pos += codedSize;
        if (Crc32(data) != GetU32(head + 16))
            throw RunError("damaged " + what + ": chunk checksum mismatch");
    }
}

StageEnv BlockUnpackEnv(const Chain&, const StageEnv& env)
{
    StageEnv blockEnv = env;
    if (blockEnv.memDecompress == 0)
        blockEnv.memDecompress = DefaultUnpackLimit();
    return blockEnv;
}

Bytes DecodeChunk(const Chain& chain, Bytes&& coded, const StageEnv& blockEnv, StageStates* states,
                  const std::string& what)
{
    Bytes data = std::move(coded);
    states->resize(chain.size());
    for (size_t i = chain.size(); i-- > 0;) {
        const Step& s = chain[i];
        if (!s.method->decode)
            throw RunError("damaged " + what + ": stage " + s.name + " cannot be unpacked");
        StageEnv stageEnv = blockEnv;
        stageEnv.state = &(*states)[i];
        data = s.method->decode(std::move(data), stageEnv);
    }
    return data;
}

namespace {

// Where a block's unpacked bytes stand among its files: the file being
// filled and how much of it came before.
struct FileCursor {
    size_t index = 0;
    uint64_t done = 0;
};

// The pieces (sizes) of the next `size` bytes of the block's files from
// `at`, which moves past them; false when the files end first.
bool CutPieces(const BlockEntry& block, FileCursor* at, uint64_t size, std::vector<uint64_t>* pieces)
{
    pieces->clear();
    while (size > 0) {
        while (at->index < block.files.size() && at->done == block.files[at->index].size) {
            ++at->index;
            at->done = 0;
        }
        if (at->index >= block.files.size())
            return false;
        const uint64_t take = std::min(size, block.files[at->index].size - at->done);
        pieces->push_back(take);
        at->done += take;
        size -= take;
    }
    return true;
}

bool NoState(const StageStates& states)
{
    return std::all_of(states.begin(), states.end(), [](const auto& st) { return st == nullptr; });
}

} // namespace

void ReadBlock(int fd, const PartInfo& part, const BlockEntry& block, const StageEnv& env,
               const std::function<void(const Bytes&)>& sink, const std::string& what,
               const DecodeShortcut* shortcut,
               const std::function<void(const std::vector<ChunkPiece>&)>& known)
{
    Chain chain;
    if (!block.chain.empty()) {
        try {
            chain = ParseChain(block.chain);
        } catch (const UserError& e) {
            throw RunError("damaged " + what + ": " + e.what());
        }
    }
    StageStates states(chain.size());
    const StageEnv blockEnv = BlockUnpackEnv(chain, env);
    uint64_t pos = part.dataStart + block.offset;
    uint64_t end = pos + block.length;
    FileCursor cursor;
    bool laidOut = true; // the chunks so far lay within the block's files
    std::vector<uint64_t> sizes;
    std::vector<uint32_t> crcs;
    while (pos < end) {
        if (end - pos < kChunkHeadSize)
            throw RunError("damaged " + what + ": cut-off chunk");
        uint8_t head[kChunkHeadSize];
        PReadAll(fd, head, sizeof head, pos, what);
        pos += sizeof head;
        uint64_t rawSize = GetU64(head), codedSize = GetU64(head + 8);
        uint32_t crc = GetU32(head + 16);
        if (codedSize > end - pos)
            throw RunError("damaged " + what + ": cut-off chunk");
        Bytes data(static_cast<size_t>(codedSize));
        PReadAll(fd, data.data(), data.size(), pos, what);
        pos += codedSize;
        if (Crc32(data) != crc)
            throw RunError("damaged " + what + ": chunk checksum mismatch");
        // A chunk checked alone when it was packed is taken as checked: only
        // one that starts from no stage state, lies within the files, and
        // is cut into the same pieces as then.
        if (shortcut && !chain.empty()) {
            laidOut = laidOut && CutPieces(block, &cursor, rawSize, &sizes);
            if (laidOut && NoState(states) &&
                shortcut->Known(block.chain, data, rawSize, sizes, blockEnv.memDecompress, pos == end,
                                &crcs)) {
                std::vector<ChunkPiece> pieces(sizes.size());
                for (size_t i = 0; i < sizes.size(); ++i)
                    pieces[i] = {sizes[i], crcs[i]};
                Bytes().swap(data);
                known(pieces);
                continue;
            }
        }
        data = DecodeChunk(chain, std::move(data), blockEnv, &states, what);
        if (data.size() != rawSize)
            throw RunError("damaged " + what + ": chunk size mismatch");
        sink(data);
    }
}

} // namespace arc
