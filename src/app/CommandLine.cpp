/*
 * Turns the arguments into a choice: open the window, run the service, or run nothing and end with
 * a status. ReadCommandLine checks in a fixed order: parse errors, stray arguments, help, version,
 * then the rules that tie options to --headless. The first check that matches decides, and each
 * rejection goes through refused(), which prints one line and gives status 2.
 */
#include "app/CommandLine.h"

#include "common/ApplicationTitle.h"

#include <QCommandLineParser>
#include <QStringList>
#include <cstdio>

namespace {

constexpr int kUsageError = 2;

QString helpText(const QString& name) {
    return QStringLiteral(
               "Usage: %1 [--headless [--settings FILE] [--quiet]]\n"
               "Relays TCP devices to their forwarding server and shows both directions.\n"
               "Without options it opens its window.\n"
               "\n"
               "Options:\n"
               "  --headless       run without a window, as a service: the panes' lines go to\n"
               "                   standard output, failures to standard error\n"
               "  --settings FILE  with --headless: the settings file to use (default:\n"
               "                   Brivane.ini beside the executable, or in\n"
               "                   $XDG_CONFIG_HOME/tcp-device-relay when the executable's\n"
               "                   folder cannot be written)\n"
               "  --quiet          with --headless: write nothing but errors\n"
               "  -h, --help       show this help and exit\n"
               "  -v, --version    show the version and exit\n")
        .arg(name);
}

// The text goes out as UTF-8 whatever the locale, and is flushed before the caller goes on.
void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toUtf8().constData(), stream);
    std::fflush(stream);
}

ProgramChoice refused(const QString& name, const QString& what) {
    // Both values go into one arg() call: chained calls would also replace a "%1" that the user
    // typed and that the message quotes.
    print(stderr, QStringLiteral("%1: %2 (see %1 --help)\n").arg(name, what));
    return {ProgramChoice::Run::Nothing, {}, kUsageError};
}

} // namespace

ProgramChoice ReadCommandLine(int argc, char* argv[]) {
    QStringList arguments;
    // argv[0] is kept, since parse() takes the first entry as the program name and skips it.
    for (int index = 0; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    const QString name = ExecutableFileName();

    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, {});
    const QCommandLineOption headless(QStringLiteral("headless"), {});
    const QCommandLineOption settings(QStringLiteral("settings"), {}, QStringLiteral("FILE"));
    const QCommandLineOption quiet(QStringLiteral("quiet"), {});
    QCommandLineParser parser;
    parser.addOptions({help, version, headless, settings, quiet});
    // parse() only reports an error, where process() would print and exit by itself and needs an
    // application object.
    if (!parser.parse(arguments))
        return refused(name, parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return refused(name, QStringLiteral("Unexpected argument '%1'.")
                                 .arg(parser.positionalArguments().constFirst()));
    // Tested before the --headless rules, so "--help --quiet" prints the help with status 0
    // instead of being refused.
    if (parser.isSet(help)) {
        print(stdout, helpText(name));
        return {ProgramChoice::Run::Nothing, {}, 0};
    }
    if (parser.isSet(version)) {
        print(stdout, QStringLiteral("%1 %2\n").arg(name, QStringLiteral(RELAY_VERSION)));
        return {ProgramChoice::Run::Nothing, {}, 0};
    }
    if (!parser.isSet(headless)) {
        // Without --headless these would have no effect, so "--quiet" alone is refused with status
        // 2.
        for (const QCommandLineOption& option : {settings, quiet})
            if (parser.isSet(option))
                return refused(name, QStringLiteral("--%1 is an option of --headless.")
                                         .arg(option.names().constFirst()));
        return {};
    }
    ServiceOptions service{parser.value(settings), parser.isSet(quiet)};
    // The value is empty both when the option is absent and for "--settings="; only the second is
    // refused.
    if (parser.isSet(settings) && service.settingsPath.isEmpty())
        return refused(name, QStringLiteral("--settings needs a file name."));
    return {ProgramChoice::Run::Service, service, 0};
}
