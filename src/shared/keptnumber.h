#pragma once
// The small files of the all-time statistics, kept between runs
// (platform::KeptPath): read by the window at start-up and by zembrick-cli
// with --stats, written by the worker after each item.
#include <QString>

namespace shared {

// One decimal 64-bit number at the start of such a file; 0 for an empty one.
// Throws on a file that cannot be read or does not start with a number.
qint64 ReadNumberFile(const QString& relativePath);

} // namespace shared
