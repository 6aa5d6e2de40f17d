// dbxhost: a command-line SQL host. It loads the driver library by its registry entry the way the
// dbExpress framework does, connects with the given connection properties and runs SQL statements and
// catalogue requests from its arguments, a script file or standard input.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "framework/dbx_session.h"
#include "framework/statement_runner.h"
#include "rtl/text.h"

namespace {

// Written to standard output because --help is a request, not an error. main returns 0 as soon as
// it sees --help, so arguments after it are never checked and earlier ones have already been
// parsed.
void PrintUsage() {
    std::fputs(
        "usage: dbxhost [options] [SQL ...]\n"
        "  --driver PATH          driver library (default: the one built with this host)\n"
        "  -d, --database DB      database file or server:path\n"
        "  -u, --user NAME        user name (default: $ISC_USER)\n"
        "  --password TEXT        password (default: $ISC_PASSWORD)\n"
        "  -P NAME=VALUE          further connection property (e.g. RoleName=ADMIN); without a ServerCharSet\n"
        "                         property the connection's character set is UTF8\n"
        "  -e SQL                 a statement to run (also any argument that is not an option)\n"
        "  -m REQUEST             a catalogue request: a request word, then after one blank its arguments,\n"
        "                         e.g. \"GetTables %\" or \"GetColumns T.%\"; the words (in any case): GetDatabase,\n"
        "                         GetDataTypes, GetUsers, GetTables, GetColumns, GetIndexes, GetProcedures,\n"
        "                         GetProcedureParameters\n"
        "  -p TYPE:VALUE          a parameter of the next statement given by -e or as an argument, TYPE and\n"
        "                         VALUE as below; null:TYPE for a null, out:TYPE for an output parameter (not\n"
        "                         bytes or memo); a catalogue request and a script's statements take none\n"
        "  -f FILE                run the statements of a script (\"-\" for standard input);\n"
        "                         a statement \"META <request>\" is a catalogue request\n"
        "  --info                 print what the connection reports of the server, then run the statements\n"
        "  --csv                  print rows as CSV: a null is an empty field, an empty text is \"\"; a row\n"
        "                         of a single null prints as \"\" too (an empty line would be no field)\n"
        "  --stop-on-error        stop at the first failing statement\n"
        "Without statements, the script is read from standard input.\n"
        "\n"
        "Text is UTF-8: statements, scripts and str, wstr and memo values that are not are refused, naming the\n"
        "statement, the parameter and the offset of the first wrong byte, before anything runs.\n"
        "\n"
        "Parameter values. A value that is not of its type's form, or beyond what the type holds, is refused\n"
        "and its statement does not run: no value is wrapped or cut to fit.\n"
        "  str, wstr, memo        the text as it is\n"
        "  smallint, int, bigint  a decimal integer in the type's range (smallint -32768 to 32767,\n"
        "                         int -2147483648 to 2147483647, bigint 64 bits), one sign at most\n"
        "  single, double         a decimal number (1.5, -2.5e10), one sign at most, taken as the type's nearest\n"
        "                         value; nan, inf, a value beyond the type's range (single about 3.4e38) and\n"
        "                         one that would become 0 are refused\n"
        "  bcd                    a decimal number without exponent (-12.345)\n"
        "  bool                   true, false, 1, 0, yes, no, on, off, in any case\n"
        "  date                   yyyy-mm-dd: four digits of the year (0001 to 9999), two of the month and two\n"
        "                         of the day, nothing else\n"
        "  time                   hh:nn, hh:nn:ss or hh:nn:ss.f: the fraction is a decimal fraction of a second\n"
        "                         (.5 is half a second) to the millisecond; digits beyond the third must be 0\n"
        "  timestamp              a date as above, or such a date, a blank or T, and a time as above\n"
        "  bytes                  hex digits in pairs, either case (0A1b); blanks may separate pairs (0a 1b)\n"
        "An output text parameter of EXECUTE PROCEDURE is declared long enough for every value of the\n"
        "procedure's output (bytes of UTF-8 for str, UTF-16 units for wstr); of another statement as long as\n"
        "any text can be (98,301 bytes of str, 32,767 characters of wstr). A text of an output of another type\n"
        "is the engine's text of its value. Output parameters beyond those a statement has (one that returns\n"
        "rows, such as SELECT or EXECUTE BLOCK with RETURNS, has none; nor has one without RETURNING, or a\n"
        "procedure without outputs) are refused before it runs.\n"
        "\n"
        "Each statement runs in the driver's default transaction, read committed and without waiting for\n"
        "locks, and is committed; -P TransIsolation=Snapshot -P WaitOnLocks=True gives isql's snapshot that\n"
        "waits. The output of each statement is written out before the next one runs.\n"
        "\n"
        "Output: a NUL character in a memo value prints as \\0 (the driver ends other texts at their first NUL).\n"
        "Single and double values print as the shortest text that reads back as the same value (0.1, 1e+20).\n"
        "A failure names its statement (\"statement 2\", numbered from 1 in the order of the run, and its first\n"
        "words) and, for a parameter, the parameter (\"parameter 0 (int)\", numbered from 0 like the output\n"
        "parameters).\n"
        "Exit status: 0 when every statement ran, 1 when one failed or a value was refused (the message on\n"
        "the standard error; for text that is not UTF-8 nothing ran), 2 for a wrong command line (its\n"
        "reason on the standard error; nothing ran).\n",
        stdout);
}

// Reads through the stream buffer to the end, so blanks and line ends stay exactly as read; a
// stream that is empty or cannot be read gives an empty string.
std::string ReadAll(std::istream& in) { return std::string(std::istreambuf_iterator<char>(in), {}); }

// An unset variable gives an empty text, so the driver then gets an empty User_Name or Password
// property rather than none.
std::u16string Env16(const char* name) {
    const char* v = std::getenv(name);
    return v ? rtl::Utf8ToUtf16(v) : std::u16string();
}

// The value of an option that goes to the driver as text, which the host reads as UTF-8.
std::u16string OptionText(const std::string& option, const std::string& value) {
    // Utf8Fault returns an empty string for valid UTF-8. Otherwise its message is prefixed with
    // the option, for example "-u: ...", and main reports it as a command-line error with status
    // 2.
    if (const std::string fault = framework::Utf8Fault(value); !fault.empty())
        throw std::invalid_argument(option + ": " + fault);
    return rtl::Utf8ToUtf16(value);
}

// The host reads and writes UTF-8: so does its connection, unless the user gives a character set.
void AddDefaultCharacterSet(framework::DriverProperties& properties) {
    // The name is compared ignoring ASCII case, so "-P servercharset=WIN1252" also suppresses the
    // default, and so does a given but empty value. The default goes last, after the user's
    // properties.
    for (const auto& property : properties)
        if (rtl::SameTextAscii(property.first, u"ServerCharSet")) return;
    properties.emplace_back(u"ServerCharSet", u"UTF8");
}

}  // namespace

// Runs in three phases, each with its own exit status: arguments are parsed (failure gives 2),
// every statement's text is checked as UTF-8 before anything connects (1), then the driver is
// loaded and the statements run (1 if any failed).
int main(int argc, char** argv) {
    std::string driverPath = KES_DEFAULT_DRIVER;
    // The environment only gives starting values; a later -u or --password replaces them, because
    // the options are applied in the order given.
    std::u16string database, user = Env16("ISC_USER"), password = Env16("ISC_PASSWORD");
    framework::DriverProperties extra;
    std::vector<framework::Statement> statements;
    // Parameters given by -p wait here until the next statement (-e or a plain argument) takes
    // them all.
    std::vector<framework::ParamValue> pending;
    framework::RunOptions options;
    // Records whether any statement source or --info appeared; only when none did is the script
    // read from standard input.
    bool sawInput = false;
    bool info = false;

    try {
        // The statement takes every pending parameter. pending is cleared after the move because a
        // moved-from vector is left valid but unspecified. Example: "-p int:5 -e A -e B" gives A
        // one parameter and B none.
        auto addStatement = [&](std::string text, bool meta) {
            framework::Statement s;
            s.IsMetaData = meta;
            s.Text = std::move(text);
            s.Params = std::move(pending);
            pending.clear();
            statements.push_back(std::move(s));
            sawInput = true;
        };
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Takes the next argument and advances i past it, so the loop does not read it again
            // as an option. It throws when the option is the last argument. A value that starts
            // with '-' is still taken, so "-e -x" runs the text "-x".
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
                return argv[++i];
            };
            if (arg == "--help" || arg == "-h") {
                PrintUsage();
                return 0;
            } else if (arg == "--driver") {
                driverPath = value();
            } else if (arg == "-d" || arg == "--database") {
                database = OptionText(arg, value());
            } else if (arg == "-u" || arg == "--user") {
                user = OptionText(arg, value());
            } else if (arg == "--password") {
                password = OptionText(arg, value());
            } else if (arg == "-P") {
                // The pair is split at its first '=', so "RoleName=A=B" gives the name RoleName
                // and the value "A=B". Repeated names are all kept, in order, after Database,
                // User_Name and Password.
                const std::u16string pair = OptionText(arg, value());
                const std::size_t eq = pair.find(u'=');
                if (eq == std::u16string::npos) throw std::invalid_argument("-P needs NAME=VALUE");
                extra.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
            } else if (arg == "-e") {
                addStatement(value(), false);
            } else if (arg == "-m") {
                if (!pending.empty())
                    throw std::invalid_argument("-p given before -m: a catalogue request takes no parameters");
                addStatement(value(), true);
            } else if (arg == "-p") {
                // Each spec is parsed as soon as it is read, so a malformed value fails the
                // command line with status 2 before any statement is checked.
                pending.push_back(framework::ParseParamSpec(value()));
            } else if (arg == "-f") {
                if (!pending.empty())
                    throw std::invalid_argument("-p given before -f: the statements of a script take no parameters");
                const std::string file = value();
                std::string script;
                // "-" reads the script from standard input. A file is opened in binary mode so its
                // bytes reach the script parser without newline translation.
                if (file == "-") {
                    script = ReadAll(std::cin);
                } else {
                    std::ifstream in(file, std::ios::binary);
                    if (!in) throw std::invalid_argument("cannot read " + file);
                    script = ReadAll(in);
                }
                // The script's statements are appended at the point where -f appears, among the -e
                // statements, so the run order follows the command line.
                for (auto& s : framework::StatementsFromScript(script)) statements.push_back(std::move(s));
                sawInput = true;
            } else if (arg == "--info") {
                info = true;
                sawInput = true;
            } else if (arg == "--csv") {
                options.Csv = true;
            } else if (arg == "--stop-on-error") {
                options.StopOnError = true;
            } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
                throw std::invalid_argument("unknown option " + arg);
            } else {
                addStatement(arg, false);
            }
        }
        // A -p with no statement after it would otherwise be silently dropped.
        if (!pending.empty()) throw std::invalid_argument("-p given after the last statement");
        // Checked only after every argument has been read, so -d may appear anywhere on the line.
        if (database.empty()) throw std::invalid_argument("no database given (-d)");
        // --info counts as input, so "--info" alone connects and runs no statements instead of
        // waiting on standard input.
        if (!sawInput) statements = framework::StatementsFromScript(ReadAll(std::cin));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dbxhost: %s\nRun dbxhost --help for the options and the forms of values.\n", e.what());
        return 2;
    }

    try {
        // Every statement and parameter is checked before the driver is loaded, so text that is
        // not UTF-8 fails with status 1 and nothing runs. Only invalid_argument is caught here.
        framework::CheckUtf8Input(statements);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }

    try {
        // Every failure from here on, whether loading the library, connecting or running, reaches
        // the handler below and gives status 1.
        framework::DbxDriver driver(driverPath);
        auto connection = driver.createConnection();
        framework::DriverProperties properties = {
            {u"Database", database},
            {u"User_Name", user},
            {u"Password", password},
        };
        // The -P properties come after the three built from options, and AddDefaultCharacterSet
        // looks at this whole list.
        for (auto& p : extra) properties.push_back(std::move(p));
        AddDefaultCharacterSet(properties);
        connection->connect(properties);
        if (info) {
            std::cout << "Connected to " << rtl::Utf16ToUtf8(database) << "\n"
                      << "Server version: " << connection->vendorProperty(u"ProductVersion") << "\n";
        }
        // The runner writes rows to standard output and failures to standard error, with the
        // options set by --csv and --stop-on-error.
        framework::StatementRunner runner(*connection, std::cout, std::cerr, options);
        // runAll returns how many statements failed; any nonzero count gives exit status 1.
        const int failed = runner.runAll(statements);
        std::cout.flush();
        // Standard output is flushed before the runner, connection and driver are destroyed at the
        // end of this block.
        return failed == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        // The message goes through framework::MessageLines before it is printed, instead of
        // printing e.what() directly.
        std::fprintf(stderr, "dbxhost: %s\n", framework::MessageLines(e.what()).c_str());
        return 1;
    }
}
