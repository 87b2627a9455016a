#include "cli/run.h"

#include "cli/report.h"
#include "cli/settings.h"

#include <QCoreApplication>

#include <cstdio>

namespace cli {

int Main(int argc, char** argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("Zembrick 1.03"));
    QCoreApplication application(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const Parsed parsed = ParseArguments(args);
    if (parsed.kind == Parsed::Kind::Help) {
        std::fputs(HelpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (parsed.kind == Parsed::Kind::Usage) {
        std::fprintf(stderr, "zembrick-cli: %s (see zembrick-cli --help)\n",
                     parsed.error.toUtf8().constData());
        return 2;
    }
    std::fputs("zembrick-cli: the run is not wired to the worker yet\n", stderr);
    return 1;
}

} // namespace cli
