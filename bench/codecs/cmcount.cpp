// Packs and unpacks one file through one stage of the context-mixing coder
// (cm/stage.cpp), on one thread, without the rest of the archiver: for
// bench/codecs/cmcount.sh, which runs it under callgrind (the archiver's
// other libraries do not start under valgrind here) and builds it against
// two trees. Prints the coded size, an FNV-1a hash of the coded bytes and
// whether they unpack to the file.
// Usage: cmcount lpaq8 LEVEL FILE | mcm KIND MEM FILE | paq LEVEL FILE |
//        kanzi23 ARGS FILE   (KIND one of f m h x; ARGS as kanzi23's text)
#include "common/stages.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

using namespace arc;

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: cmcount lpaq8 N FILE | mcm KIND N FILE | paq N FILE | kanzi23 ARGS FILE\n");
        return 2;
    }
    const std::string method = argv[1];
    Options opt;
    EncodeFn encode = nullptr;
    int next = 3;
    if (method == "lpaq8") {
        opt.values["level"] = std::strtoull(argv[2], nullptr, 10);
        encode = LpaqEncode;
    } else if (method == "mcm" && argc >= 5) {
        opt.values[argv[2]] = std::strtoull(argv[3], nullptr, 10);
        encode = McmEncode;
        next = 4;
    } else if (method == "paq") {
        opt.values["level"] = std::strtoull(argv[2], nullptr, 10);
        encode = PaqEncode;
    } else if (method == "kanzi23") {
        opt.texts = {argv[2]};
        encode = KanziEncode;
    } else {
        std::fprintf(stderr, "cmcount: unknown method %s\n", argv[1]);
        return 2;
    }
    std::ifstream f(argv[next], std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "cmcount: cannot read %s\n", argv[next]);
        return 2;
    }
    const Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    StageEnv env; // one thread, no limits, no self-test
    std::string effective;
    Bytes coded = encode(opt, Bytes(data), env, &effective);
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : coded)
        h = (h ^ b) * 1099511628211ull;
    const bool back = CmDecode(Bytes(coded), env) == data;
    std::printf("%zu %016llx %s\n", coded.size(), static_cast<unsigned long long>(h),
                back ? "unpacks" : "DIFFERS");
    return back ? 0 : 1;
}
