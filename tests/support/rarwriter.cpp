#include "rarwriter.h"

namespace testsupport {
namespace {

constexpr quint32 Mtime = 1797400800; // 2026-12-16 06:00:00 UTC, in seconds

void PutLe(QByteArray& out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xff);
}

// RAR 5 variable-length number: 7 bits a byte, low bits first.
QByteArray Vint(quint64 value)
{
    QByteArray out;
    do {
        quint8 byte = value & 0x7f;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out += char(byte);
    } while (value);
    return out;
}

quint32 DosTime()
{
    // 2026-12-16 06:00:00 local, as the DOS date and time fields
    return (quint32(2026 - 1980) << 25) | (12u << 21) | (16u << 16) | (6u << 11);
}

// Head of RAR 1.5-4.x: CRC16 (low half of the CRC-32 of the rest), then the rest.
QByteArray Head4(const QByteArray& rest)
{
    QByteArray out;
    PutLe(out, RarCrc32(rest) & 0xffff, 2);
    return out + rest;
}

// Head of RAR 5: CRC-32 of size and head, size, head.
QByteArray Head5(const QByteArray& head)
{
    const QByteArray sized = Vint(quint64(head.size())) + head;
    QByteArray out;
    PutLe(out, RarCrc32(sized), 4);
    return out + sized;
}

quint32 UnixMode(const RarEntry& e)
{
    switch (e.kind) {
    case RarEntry::Folder:
        return 0040755;
    case RarEntry::Link:
        return 0120777;
    case RarEntry::File:
        break;
    }
    return 0100644;
}

} // namespace

quint32 RarCrc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray Rar4(const RarArchive& archive)
{
    QByteArray out("Rar!\x1a\x07\x00", 7);
    QByteArray main;
    PutLe(main, 0x73, 1);
    PutLe(main, archive.volume ? 0x0001 : 0x0000, 2); // volume
    PutLe(main, 13, 2);
    PutLe(main, 0, 6); // reserved
    out += Head4(main);
    for (const RarEntry& e : archive.entries) {
        const QByteArray data = e.kind == RarEntry::Folder ? QByteArray() : e.data;
        quint16 flags = 0x8000; // a data size follows
        if (e.kind == RarEntry::Folder)
            flags |= 0x00e0;
        if (e.encrypted)
            flags |= 0x0004;
        QByteArray h;
        PutLe(h, 0x74, 1);
        PutLe(h, flags, 2);
        PutLe(h, 32 + e.name.size(), 2);
        PutLe(h, quint64(data.size()), 4); // packed
        PutLe(h, quint64(data.size()), 4); // unpacked
        PutLe(h, 3, 1);                    // made on Unix
        PutLe(h, RarCrc32(data), 4);
        PutLe(h, DosTime(), 4);
        PutLe(h, 29, 1);   // version needed: 2.9
        PutLe(h, 0x30, 1); // stored
        PutLe(h, quint64(e.name.size()), 2);
        PutLe(h, UnixMode(e), 4);
        h += e.name;
        out += Head4(h) + data;
    }
    QByteArray end;
    PutLe(end, 0x7b, 1);
    PutLe(end, 0x4000, 2);
    PutLe(end, 7, 2);
    return out + Head4(end);
}

QByteArray Rar5(const RarArchive& archive)
{
    QByteArray out("Rar!\x1a\x07\x01\x00", 8);
    out += Head5(Vint(1) + Vint(0) + Vint(archive.volume ? 0x0001 : 0x0000));
    for (const RarEntry& e : archive.entries) {
        const QByteArray data = e.kind == RarEntry::File ? e.data : QByteArray();
        QByteArray extra;
        if (e.encrypted) {
            // encryption record: version 0, no flags, KDF count, salt, IV
            const QByteArray record = Vint(0x01) + Vint(0) + Vint(0) + QByteArray(1, char(15)) +
                                      QByteArray(16, '\x11') + QByteArray(16, '\x22');
            extra += Vint(quint64(record.size())) + record;
        }
        if (e.kind == RarEntry::Link) {
            // redirection record: a Unix symbolic link to e.data
            const QByteArray record = Vint(0x05) + Vint(1) + Vint(0) + Vint(quint64(e.data.size())) + e.data;
            extra += Vint(quint64(record.size())) + record;
        }
        quint64 fileFlags = 0x02 | 0x04; // time, CRC
        if (e.kind == RarEntry::Folder)
            fileFlags = 0x01 | 0x02;
        QByteArray body = Vint(fileFlags) + Vint(quint64(data.size())) + Vint(UnixMode(e));
        PutLe(body, Mtime, 4);
        if (fileFlags & 0x04)
            PutLe(body, RarCrc32(data), 4);
        body += Vint(0); // version 0, stored, smallest dictionary
        body += Vint(1); // made on Unix
        body += Vint(quint64(e.name.size())) + e.name;
        quint64 headFlags = 0;
        QByteArray sizes;
        if (!extra.isEmpty()) {
            headFlags |= 0x01;
            sizes += Vint(quint64(extra.size()));
        }
        headFlags |= 0x02; // a data area, empty or not
        sizes += Vint(quint64(data.size()));
        out += Head5(Vint(2) + Vint(headFlags) + sizes + body + extra) + data;
    }
    return out + Head5(Vint(5) + Vint(0) + Vint(0));
}

} // namespace testsupport
