// The context-mixing coder on machine code: the x86 length decoder on
// instructions of known length, the detector on real ELF files, the branch
// splitter's output and bytes that are not code, round trips of every form
// of code (random bytes read as code, instructions cut at the block's end,
// segments), blocks written before the x86 model still decoding to their
// pinned bytes, and crafted code fields refused.
#include "cm/cm.h"
#include "common/chain.h"
#include "common/stages.h"
#include "common/util.h"
#include "stagetest.h"

#include <QFile>
#include <QTest>

#include <random>

using namespace arc;
using stagetest::Encode;
using stagetest::Env;
using stagetest::ParseOne;
using stagetest::Random;
using stagetest::RealFile;

namespace {

constexpr uint64_t MB = 1ull << 20;

// Files read: libstdc++6's library and coreutils' ls (ELF, x86-64).
const char* const kLibrary = "/usr/lib/x86_64-linux-gnu/libstdc++.so.6";
const char* const kLs = "/usr/bin/ls";

Bytes Text()
{
    std::string s;
    for (int i = 0; s.size() < 30000; ++i)
        s += "line " + std::to_string(i * 7 % 101) + ": words that are not machine code at all\n";
    return Bytes(s.begin(), s.end());
}

Bytes Hex(const char* text)
{
    Bytes b;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        b.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return b;
}

// The fields of a one-block stream of a profile without transforms, as
// far as the code fields: where they start and end, for crafted heads.
struct CodeFields {
    size_t at = 0, end = 0;
    uint32_t models = 0;
};

CodeFields FindCodeFields(const Bytes& stream)
{
    Reader rd(stream, "test");
    CodeFields f;
    rd.Take(7);
    f.models = rd.U32();
    rd.Take(4);
    rd.Var(); // block
    rd.Var(); // total
    rd.Var(); // need
    rd.Var(); // coded input
    rd.Var(); // stride
    if (f.models & cm::kMedia)
        if (rd.U8() != 0)
            throw RunError("test: a block with media");
    f.at = stream.size() - rd.Left();
    if (rd.U8() != 0) {
        rd.U8();
        rd.Var();
    }
    f.end = stream.size() - rd.Left();
    return f;
}

} // namespace

class TestCmCode : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        for (const char* f : {kLibrary, kLs})
            QVERIFY2(QFile::exists(f), f);
    }

    void lengths_data()
    {
        QTest::addColumn<QString>("bytes");
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("length");
        using C = cm::Code;
        // clang-format off
        QTest::newRow("mov rbp, rsp")                  << "48 89 e5"                   << int(C::k64) << 3;
        QTest::newRow("ret")                           << "c3"                         << int(C::k64) << 1;
        QTest::newRow("call rel32")                    << "e8 10 20 00 00"             << int(C::k64) << 5;
        QTest::newRow("call, operand split out")       << "e8"                         << int(C::k64 | C::kSplit) << 1;
        QTest::newRow("je rel32")                      << "0f 84 00 01 00 00"          << int(C::k64) << 6;
        QTest::newRow("je, operand split out")         << "0f 84"                      << int(C::k64 | C::kSplit) << 2;
        QTest::newRow("jne rel8")                      << "75 f0"                      << int(C::k64 | C::kSplit) << 2;
        QTest::newRow("mov rax, [rsp+8]: SIB, disp8")  << "48 8b 44 24 08"             << int(C::k64) << 5;
        QTest::newRow("mov rax, [rip+disp32]")         << "48 8b 05 10 00 00 00"       << int(C::k64) << 7;
        QTest::newRow("mov [rbp+rax*4+disp32], imm32") << "c7 84 85 00 01 00 00 01 00 00 00" << int(C::k64) << 11;
        QTest::newRow("SIB without base: disp32")      << "8b 04 25 00 10 00 00"       << int(C::k64) << 7;
        QTest::newRow("movabs rax, imm64")             << "48 b8 01 02 03 04 05 06 07 08" << int(C::k64) << 10;
        QTest::newRow("mov eax, imm32")                << "b8 01 02 03 04"             << int(C::k64) << 5;
        QTest::newRow("mov ax, imm16")                 << "66 b8 01 02"                << int(C::k64) << 4;
        QTest::newRow("nop word [rax+rax]")            << "66 0f 1f 44 00 00"          << int(C::k64) << 6;
        QTest::newRow("cs nop word, long")             << "66 2e 0f 1f 84 00 00 00 00 00" << int(C::k64) << 10;
        QTest::newRow("test ecx, imm32 (F7 /0)")       << "f7 c1 00 00 01 00"          << int(C::k64) << 6;
        QTest::newRow("neg eax (F7 /3)")               << "f7 d8"                      << int(C::k64) << 2;
        QTest::newRow("test byte [rdi], imm8 (F6 /0)") << "f6 07 01"                   << int(C::k64) << 3;
        QTest::newRow("pshufd: 66 0F 70 imm8")         << "66 0f 70 c0 1b"             << int(C::k64) << 5;
        QTest::newRow("palignr: 0F 3A, imm8")          << "66 0f 3a 0f c1 08"          << int(C::k64) << 6;
        QTest::newRow("pshufb: 0F 38")                 << "66 0f 38 00 c1"             << int(C::k64) << 5;
        QTest::newRow("vzeroupper: VEX C5")            << "c5 f8 77"                   << int(C::k64) << 3;
        QTest::newRow("vbroadcastss: VEX C4 map 2")    << "c4 e2 79 18 05 10 00 00 00" << int(C::k64) << 9;
        QTest::newRow("vpalignr: VEX C4 map 3, imm8")  << "c4 e3 7d 0f c1 08"          << int(C::k64) << 6;
        QTest::newRow("enter imm16, imm8")             << "c8 10 00 00"                << int(C::k64) << 4;
        QTest::newRow("mov eax, [moffs64]")            << "a1 01 02 03 04 05 06 07 08" << int(C::k64) << 9;
        QTest::newRow("32-bit: mov eax, [moffs32]")    << "a1 01 02 03 04"             << 0            << 5;
        QTest::newRow("32-bit: inc eax")               << "40"                         << 0            << 1;
        QTest::newRow("32-bit: call far")              << "9a 01 02 03 04 05 06"       << 0            << 7;
        QTest::newRow("32-bit: lds (C5 with ModRM)")   << "c5 06"                      << 0            << 2;
        QTest::newRow("fifteen prefixes")              << "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66" << int(C::k64) << 15;
        // clang-format on
    }
    // The length decoder ends each instruction where the processor does,
    // and not a byte before.
    void lengths()
    {
        QFETCH(QString, bytes);
        QFETCH(int, flags);
        QFETCH(int, length);
        const Bytes b = Hex(bytes.toLatin1().constData());
        QCOMPARE(int(b.size()), length);
        cm::X86State s;
        s.prevOp = 0x1234; // the instruction before
        for (int i = 0; i < length; ++i) {
            QVERIFY2(i == 0 || s.length != 0, ("ended after " + std::to_string(i) + " bytes").c_str());
            s = cm::X86Step(s, b[size_t(i)], uint8_t(flags));
        }
        QCOMPARE(int(s.part), int(cm::X86State::kOpcode));
        QCOMPARE(int(s.length), 0);
        QCOMPARE(int(s.prevOp2), 0x1234);
        QCOMPARE(int(s.hash), 0);
        QVERIFY(s.prevHash != 0);
    }

    void finds_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("flags");
        using C = cm::Code;
        QTest::newRow("ELF library") << "library" << int(C::kX86) << int(C::k64);
        QTest::newRow("ELF library, headerless middle") << "middle" << int(C::kX86) << int(C::k64);
        QTest::newRow("ELF program") << "ls" << int(C::kX86) << int(C::k64);
        QTest::newRow("ELF after the branch splitter") << "split" << int(C::kX86) << int(C::k64 | C::kSplit);
        QTest::newRow("text") << "text" << int(C::kNone) << 0;
        QTest::newRow("random") << "random" << int(C::kNone) << 0;
        QTest::newRow("text after the branch splitter") << "split text" << int(C::kNone) << 0;
        QTest::newRow("short") << "short" << int(C::kNone) << 0;
    }
    // Code is found in real programs, with and without their header, and
    // after the branch splitter (from its fields on); not in text, random
    // bytes or a splitter's output that took out no branches.
    void finds()
    {
        QFETCH(QString, input);
        QFETCH(int, kind);
        QFETCH(int, flags);
        Bytes data = input == "library"  ? RealFile(kLibrary, 600000)
                     : input == "middle" ? RealFile(kLibrary, 400000, 700000)
                     : input == "ls"     ? RealFile(kLs, 200000)
                     : input == "text"   ? Text()
                     : input == "random" ? Random(100000, 5)
                     : input == "short"  ? RealFile(kLs, 200)
                                         : Bytes();
        if (input.startsWith("split")) {
            Step s = ParseOne("exe2");
            data = Encode(s, input == "split" ? RealFile(kLs, 200000) : Text(), Env(256 * MB, 256 * MB));
        }
        QVERIFY(!data.empty());
        const cm::Code c = cm::FindCode(data.data(), data.size());
        QCOMPARE(int(c.kind), kind);
        QCOMPARE(int(c.flags), flags);
        QVERIFY(cm::CodeFits(c, data.size()));
        QCOMPARE(c.start > 0, input == "split");
    }

    void findsText_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("text");
        QTest::newRow("lines") << "lines" << true;
        QTest::newRow("UTF-8") << "utf8" << true;
        QTest::newRow("license") << "license" << true;
        QTest::newRow("ELF") << "ls" << false;
        QTest::newRow("random") << "random" << false;
        QTest::newRow("text with a binary tail") << "tail" << false;
        QTest::newRow("empty") << "empty" << false;
    }
    // The sentence contexts are for text: found in text of any script,
    // not in programs, random bytes or text that turns binary later on
    // (the sample covers the whole block).
    void findsText()
    {
        QFETCH(QString, input);
        QFETCH(bool, text);
        Bytes data;
        if (input == "lines" || input == "tail") {
            data = Text();
            if (input == "tail") {
                const Bytes r = Random(20000, 3);
                data.insert(data.end(), r.begin(), r.end());
                data.insert(data.end(), 20000, 0);
            }
        } else if (input == "utf8") {
            const QByteArray u = QString::fromUtf8("Ähnlich, часто, 同じ文章。\n").repeated(400).toUtf8();
            data.assign(u.begin(), u.end());
        } else if (input == "license") {
            data = RealFile("/usr/share/common-licenses/GPL-3", 100000);
        } else if (input == "ls") {
            data = RealFile(kLs, 100000);
        } else if (input == "random") {
            data = Random(50000, 4);
        }
        QCOMPARE(cm::FindText(data.data(), data.size()), text);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("input");
        for (const char* m : {"paq8px159:0", "mcm084:x1"})
            for (const char* in : {"ls", "ls cut in an instruction", "split", "random"})
                QTest::newRow((std::string(m) + " / " + in).c_str()) << QString(m) << QString(in);
    }
    // The stages round trip code and its splitter's output, the same bytes
    // on any thread count.
    void roundTrip()
    {
        QFETCH(QString, method);
        QFETCH(QString, input);
        Bytes data = input == "random" ? Random(30000, 9) : RealFile(kLs, 60000);
        if (input == "ls cut in an instruction") {
            // The last bytes: a REX prefix and the opcode of a move of
            // eight immediate bytes that never come.
            data.push_back(0x48);
            data.push_back(0xB8);
        }
        if (input == "split")
            data = Encode(ParseOne("exe2"), data, Env(256 * MB, 256 * MB));
        Step s = ParseOne(method.toStdString().c_str());
        const StageEnv env = Env(512 * MB, 512 * MB);
        const Bytes coded = Encode(s, data, env);
        QCOMPARE(Encode(s, data, Env(512 * MB, 512 * MB, 4)), coded);
        QVERIFY(s.method->decode(Bytes(coded), env) == data);
        const CodeFields f = FindCodeFields(coded);
        QVERIFY(f.models & cm::kX86);
        QCOMPARE(coded[f.at] != 0, input != "random");
    }

    void engine_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("start");
        using C = cm::Code;
        for (int flags : {0, int(C::k64), int(C::kSplit), int(C::k64 | C::kSplit)}) {
            const std::string f = std::to_string(flags);
            QTest::newRow(("random as code, flags " + f).c_str()) << "random" << flags << 0;
            QTest::newRow(("random as code from byte 777, flags " + f).c_str()) << "random" << flags << 777;
            QTest::newRow(("prefixes without end, flags " + f).c_str()) << "prefixes" << flags << 0;
            QTest::newRow(("ls from its last byte, flags " + f).c_str()) << "ls" << flags << -1;
            for (int cut : {1, 2, 3, 5, 7})
                QTest::newRow(
                    ("ls cut " + std::to_string(cut) + " bytes into an instruction, flags " + f).c_str())
                    << "cut " + QString::number(cut) << flags << 0;
        }
    }
    // The engine with the x86 contexts on bytes of any kind read as code:
    // random bytes, endless prefixes, code that starts at the last byte,
    // a block that ends within an instruction.
    void engine()
    {
        QFETCH(QString, input);
        QFETCH(int, flags);
        QFETCH(int, start);
        Bytes data;
        if (input == "random") {
            data = Random(20000, uint32_t(flags + 1));
        } else if (input == "prefixes") {
            data.assign(5000, 0x66);
            data.insert(data.end(), 3000, 0xF3);
        } else {
            data = RealFile(kLs, 16000, 24000);
            if (input.startsWith("cut ")) {
                // After "48 c7 84 85" (mov qword [rbp+rax*4+disp32], imm32),
                // cut within its operands.
                for (uint8_t b : {0x48, 0xC7, 0x84, 0x85, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00})
                    data.push_back(b);
                data.resize(data.size() - 11 + size_t(input.mid(4).toInt()));
            }
        }
        cm::Profile p;
        p.orders = 0x8aff;
        p.models = cm::kWord | cm::kSparse | cm::kMix2 | cm::kTwoInputs | cm::kNibbleSlots | cm::kX86;
        p.tableBits = 20;
        p.matchBits = 16;
        p.code.kind = cm::Code::kX86;
        p.code.flags = uint8_t(flags);
        p.code.start = uint32_t(start < 0 ? data.size() - 1 : size_t(start));
        QVERIFY(cm::CodeFits(p.code, data.size()));
        Bytes work = data;
        const Bytes coded = cm::Compress(p, work.data(), work.size());
        QVERIFY(cm::Decompress(p, coded.data(), coded.size(), data.size()) == data);
        work = data;
        size_t agreed = 0;
        QCOMPARE(cm::CompressChecked(p, work.data(), work.size(), data.data(), &agreed), coded);
        QCOMPARE(agreed, data.size());
    }

    // The x86 contexts pay on code: the same program packs smaller with
    // them than without; on text, where nothing is found, the bytes are
    // the same as without the model but for the kind byte.
    void x86Pays()
    {
        const Bytes code = RealFile(kLs, 80000, 20000);
        Step with = ParseOne("paq8px159:0"), without = ParseOne("paq8px159:0");
        without.options.values["x86"] = 0;
        const StageEnv env = Env(256 * MB, 256 * MB);
        const size_t a = Encode(with, code, env).size(), b = Encode(without, code, env).size();
        QVERIFY2(a * 100 < b * 97, (std::to_string(a) + " vs " + std::to_string(b)).c_str());
        const Bytes text = Text();
        QCOMPARE(Encode(with, text, env).size(), Encode(without, text, env).size() + 1);
    }

    // The byte that turns the sentence contexts on is 0 or 1, and 0 in a
    // block of code.
    void hostileSentenceByte()
    {
        const Bytes data = RealFile(kLs, 6000);
        Step s = ParseOne("paq8px159:0");
        const StageEnv env = Env(256 * MB, 256 * MB);
        const Bytes coded = Encode(s, data, env);
        const CodeFields f = FindCodeFields(coded);
        QVERIFY(f.models & cm::kSentence);
        QCOMPARE(coded[f.end], uint8_t(0)); // code: off
        for (uint8_t v : {1, 2, 255}) {
            Bytes bad = coded;
            bad[f.end] = v;
            QVERIFY_THROWS_EXCEPTION(RunError, s.method->decode(std::move(bad), env));
        }
    }

    // The sentence contexts pay on prose: a license text packs smaller
    // with them.
    void sentencesPay()
    {
        QFile f("/usr/share/common-licenses/GPL-3");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray d = f.readAll();
        const Bytes text(d.begin(), d.end());
        Step with = ParseOne("paq8px159:0"), without = ParseOne("paq8px159:0");
        without.options.values["sentence"] = 0;
        const StageEnv env = Env(256 * MB, 256 * MB);
        const Bytes coded = Encode(with, text, env);
        QVERIFY(FindCodeFields(coded).models & cm::kSentence);
        const size_t a = coded.size(), b = Encode(without, text, env).size();
        QVERIFY2(a < b, (std::to_string(a) + " vs " + std::to_string(b)).c_str());
        QVERIFY(with.method->decode(Bytes(coded), env) == text);
    }

    void olderStreams_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<uint>("crc"); // CRC-32 of the stream the coder wrote before the x86 model
        QTest::newRow("paq8px159:0") << "paq8px159:0" << 3345834804u;
        QTest::newRow("mcm084:x1") << "mcm084:x1" << 3728242290u;
        QTest::newRow("exe2, then paq8px159:0") << "exe2 paq8px159:0" << 1998027273u;
    }
    // Streams written before there were x86 and sentence models (their
    // bits clear) are the same bytes as then (the pinned CRC: what the
    // coder wrote before the models came) and decode as then.
    void olderStreams()
    {
        QFETCH(QString, method);
        QFETCH(uint, crc);
        Bytes data = RealFile(kLs, 40000);
        const StageEnv env = Env(256 * MB, 256 * MB);
        QString m = method;
        if (m.startsWith("exe2 ")) {
            data = Encode(ParseOne("exe2"), data, env);
            m = m.mid(5);
        }
        Step s = ParseOne(m.toStdString().c_str());
        s.options.values["x86"] = 0;
        s.options.values["sentence"] = 0;
        const Bytes old = Encode(s, data, env);
        QVERIFY(!(FindCodeFields(old).models & (cm::kX86 | cm::kSentence)));
        QCOMPARE(uint(Crc32(old.data(), old.size())), crc);
        QVERIFY(s.method->decode(Bytes(old), env) == data);
    }

    // A chunk cut into segments: each finds its code on its own; the
    // second starts within the library, without its header.
    void segments()
    {
        const Bytes data = RealFile(kLibrary, 2 * MB + 4096);
        QCOMPARE(data.size(), size_t(2 * MB + 4096));
        Step s = ParseOne("mcm084:x0");
        s.options.values["segment"] = MB;
        const StageEnv env = Env(512 * MB, 512 * MB, 2);
        const Bytes coded = Encode(s, data, env);
        QCOMPARE(coded.at(0), uint8_t(3));
        QVERIFY(s.method->decode(Bytes(coded), env) == data);
    }

    void hostileFields_data()
    {
        QTest::addColumn<QString>("fields"); // the block's code fields, in hex
        QTest::newRow("kind 2") << "02 01 00";
        QTest::newRow("kind 255") << "ff 01 00";
        QTest::newRow("flags 4") << "01 04 00";
        QTest::newRow("flags 255") << "01 ff 00";
        QTest::newRow("start at the block's end") << "01 01 START";
        QTest::newRow("start past the block's end") << "01 01 PAST";
        QTest::newRow("start 2^63") << "01 01 80 80 80 80 80 80 80 80 80 01";
        QTest::newRow("cut after the kind") << "01";
    }
    // Code fields out of range are refused as damaged before the block
    // is decoded.
    void hostileFields()
    {
        QFETCH(QString, fields);
        const Bytes data = RealFile(kLs, 6000);
        Step s = ParseOne("paq8px159:0");
        const StageEnv env = Env(256 * MB, 256 * MB);
        const Bytes coded = Encode(s, data, env);
        const CodeFields f = FindCodeFields(coded);
        QCOMPARE(coded[f.at], uint8_t(cm::Code::kX86));
        Bytes put;
        const QString text = fields.split(' ').first() + " " + fields.split(' ').value(1);
        if (fields.endsWith("START") || fields.endsWith("PAST")) {
            put = Hex(text.toLatin1().constData());
            PutVar(put, data.size() + (fields.endsWith("PAST") ? 1000 : 0));
        } else {
            put = Hex(fields.toLatin1().constData());
        }
        Bytes bad(coded.begin(), coded.begin() + long(f.at));
        bad.insert(bad.end(), put.begin(), put.end());
        bad.insert(bad.end(), coded.begin() + long(f.end), coded.end());
        try {
            s.method->decode(std::move(bad), env);
            QFAIL("the stream was accepted");
        } catch (const RunError& e) {
            QVERIFY2(std::string(e.what()).find("cm data") != std::string::npos, e.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestCmCode)
#include "tst_cmcode.moc"
