#pragma once
// Small RAR archives written here, without a RAR program: stored entries
// (no compression) in the RAR 1.5-4.x layout and in the RAR 5 layout, with
// the few flags the tests need (folder, encrypted, link, volume).
#include <QByteArray>
#include <QList>

namespace testsupport {

struct RarEntry {
    enum Kind { File, Folder, Link };
    QByteArray name; // '/'-separated, as stored
    QByteArray data; // a file's bytes, a link's target
    Kind kind = File;
    bool encrypted = false;
};

// Options of the archive as a whole.
struct RarArchive {
    QList<RarEntry> entries;
    bool volume = false; // first volume of a set (the data itself is whole)
};

QByteArray Rar4(const RarArchive& archive);
QByteArray Rar5(const RarArchive& archive);

// CRC-32 (the zip and RAR polynomial).
quint32 RarCrc32(const QByteArray& data);

} // namespace testsupport
