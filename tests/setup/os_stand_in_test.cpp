// The Windows stand-in: paths under a root folder, the file-backed registry, private-profile
// files, version resources of executables, programs and message boxes.

#include "setup/os/file_version.h"
#include "setup/os/message_box.h"
#include "setup/os/private_profile.h"
#include "setup/os/process.h"
#include "setup/os/registry.h"
#include "setup/os/win_path.h"
#include "setup/setup_error.h"
#include "setup_test_support.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace setup::test {
namespace {

using os::PrivateProfile;
using os::RegValue;
using os::RootKey;

// A drive letter maps to a folder named by the upper-case letter under the root. Each existing
// part is matched without regard to case and takes the spelling found on disk, so the lower-case
// request below yields the mixed-case host path.
TEST(WinPath, MapsDrivesAndMatchesNamesWithoutRegardToCase) {
    TempTree t;
    fs::create_directories(t.path() / "C" / "Program Files" / "Borland");
    WriteFile(t.path() / "C" / "Program Files" / "Borland" / "DbxDrivers.INI", "x");
    os::RootedFileSystem files(t.path());
    EXPECT_EQ(files.map("c:\\PROGRAM FILES\\borland\\dbxdrivers.ini"),
              t.path() / "C" / "Program Files" / "Borland" / "DbxDrivers.INI");
    EXPECT_TRUE(files.fileExists("C:\\program files\\BORLAND\\dbxdrivers.ini"));
    EXPECT_TRUE(files.directoryExists("C:\\Program Files\\Borland\\"));
    // A path that names a file is not a directory, even though it exists.
    EXPECT_FALSE(files.directoryExists("C:\\Program Files\\Borland\\dbxdrivers.ini"));
    // Missing parts keep their spelling; ".." cannot leave the drive.
    EXPECT_EQ(files.map("D:\\New\\..\\..\\..\\x.txt"), t.path() / "D" / "x.txt");
    // Only "New" is missing here, so the existing "Program Files" takes its disk spelling while
    // "New" and "a.txt" stay as written.
    EXPECT_EQ(files.map("C:\\Program Files\\New\\a.txt"), t.path() / "C" / "Program Files" / "New" / "a.txt");
    // The rejected forms, in order: empty, rooted without a drive, relative, drive-relative
    // without a backslash, a drive that is not a letter, and a UNC share.
    for (const char* bad : {"", "\\Bin\\", "Bin\\x", "C:x", "1:\\x", "\\\\server\\share\\x"})
        EXPECT_FALSE(files.map(bad).has_value()) << bad;
    // Queries on a path that cannot be mapped answer false, while require throws SetupError for
    // the same input.
    EXPECT_FALSE(files.fileExists("\\Bin\\x"));
    EXPECT_THROW(files.require("\\Bin\\x"), SetupError);
}

TEST(WinPath, DelimiterHelpers) {
    EXPECT_EQ(os::IncludeTrailingPathDelimiter("C:\\X"), "C:\\X\\");
    EXPECT_EQ(os::IncludeTrailingPathDelimiter("C:\\X\\"), "C:\\X\\");
    // An empty path still gets the delimiter, which gives a lone backslash.
    EXPECT_EQ(os::IncludeTrailingPathDelimiter(""), "\\");
    EXPECT_EQ(os::ExcludeTrailingPathDelimiter("C:\\X\\"), "C:\\X");
    EXPECT_EQ(os::ExtractFilePath("C:\\Setup\\Setwise.exe"), "C:\\Setup\\");
    EXPECT_EQ(os::ExtractFileName("C:\\Setup\\Setwise.exe"), "Setwise.exe");
    // The name is split after the drive colon as well as after a backslash.
    EXPECT_EQ(os::ExtractFileName("C:a.dll"), "a.dll");
}

// The store is opened, edited, dropped and reopened from the same file, so every check after the
// block reads what was saved.
TEST(FileRegistry, KeepsValuesKindsAndOrderAcrossLoads) {
    TempTree t;
    const fs::path file = t.path() / "r.reg";
    {
        os::FileRegistry reg(file);
        EXPECT_FALSE(reg.keyExists(RootKey::CurrentUser, "Software\\A"));
        // Without create, openKey reports a missing key as false and makes nothing. With create,
        // it builds the key and its missing parents.
        EXPECT_FALSE(reg.openKey(RootKey::CurrentUser, "Software\\A\\B", false));
        EXPECT_TRUE(reg.openKey(RootKey::CurrentUser, "Software\\A\\B", true));
        EXPECT_TRUE(reg.keyExists(RootKey::CurrentUser, "software\\a"));  // parents come with the key
        reg.writeValue(RootKey::CurrentUser, "Software\\A\\B", "Zeta", RegValue::Text("C:\\x \"q\"\nline"));
        reg.writeValue(RootKey::CurrentUser, "Software\\A\\B", "", RegValue::Text("default"));
        reg.writeValue(RootKey::CurrentUser, "Software\\A\\B", "Alpha", RegValue::Integer(0xDEADBEEF));
        reg.writeValue(RootKey::CurrentUser, "Software\\A\\B", "Bin", RegValue::Binary({1, 0xAB, 0}));
        // This uses the same key and value name in other case, so the value Zeta is replaced in
        // place, keeping its first spelling and its position, as the order check below shows.
        reg.writeValue(RootKey::CurrentUser, "SOFTWARE\\a\\b", "ZETA", RegValue::Text("again"));
        // An empty key under the other root lets the test check that its values list is separate
        // from the one under CurrentUser.
        reg.openKey(RootKey::LocalMachine, "Software\\A\\B", true);
        // writeValue does not create keys, so a key that was never opened with create makes it
        // throw.
        EXPECT_THROW(reg.writeValue(RootKey::CurrentUser, "Software\\Missing", "x", RegValue::Text("")), SetupError);
    }
    os::FileRegistry reg(file);
    // Names come back in the order they were first written, not sorted, and the empty name of the
    // default value is kept among them.
    EXPECT_EQ(reg.valueNames(RootKey::CurrentUser, "Software\\A\\B"),
              (std::vector<std::string>{"Zeta", "", "Alpha", "Bin"}));
    EXPECT_EQ(reg.readValue(RootKey::CurrentUser, "Software\\A\\B", "zeta"), RegValue::Text("again"));
    EXPECT_EQ(reg.readValue(RootKey::CurrentUser, "Software\\A\\B", ""), RegValue::Text("default"));
    EXPECT_EQ(reg.readValue(RootKey::CurrentUser, "Software\\A\\B", "alpha"), RegValue::Integer(0xDEADBEEF));
    EXPECT_EQ(reg.readValue(RootKey::CurrentUser, "Software\\A\\B", "bin"), RegValue::Binary({1, 0xAB, 0}));
    EXPECT_TRUE(reg.valueNames(RootKey::LocalMachine, "Software\\A\\B").empty());
    // deleteValue matches without regard to case and reports whether anything was removed, so the
    // second call returns false.
    EXPECT_TRUE(reg.deleteValue(RootKey::CurrentUser, "Software\\A\\B", "BIN"));
    EXPECT_FALSE(reg.deleteValue(RootKey::CurrentUser, "Software\\A\\B", "BIN"));

    // A third store on the same file rewrites Zeta with its current value. The resulting file
    // shows that the deletion made through reg was saved at once, and it shows the exact text
    // format.
    os::FileRegistry text(file);
    text.writeValue(RootKey::CurrentUser, "Software\\A\\B", "Zeta", RegValue::Text("C:\\x \"q\"\nline"));
    // Each parent key gets its own empty section, the backslash, quotes and line break in Zeta are
    // escaped, the default value is written as @, and an integer is written as dword with eight
    // lower-case hex digits.
    EXPECT_EQ(ReadFile(file),
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\n[HKEY_CURRENT_USER\\Software\\A]\n\n"
              "[HKEY_CURRENT_USER\\Software\\A\\B]\n\"Zeta\"=\"C:\\\\x \\\"q\\\"\\nline\"\n@=\"default\"\n"
              "\"Alpha\"=dword:deadbeef\n\n[HKEY_LOCAL_MACHINE\\Software]\n\n[HKEY_LOCAL_MACHINE\\Software\\A]\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\A\\B]\n");
}

// Only plain hex becomes Binary; every other kind keeps its number in Other, and after one write
// every value is saved again from its parsed form.
TEST(FileRegistry, ReadsEveryValueKindAndWritesTheUntouchedOnesBackUnchanged) {
    TempTree t;
    const fs::path file = t.path() / "r.reg";
    const std::string key = "Software\\Kinds";
    // Long binary data goes on over lines ending with a backslash, as regedit exports it.
    WriteFile(file,
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Kinds]\n"
              "\"Expand\"=hex(2):25,54,45,4d,50,25,5c,\\\n  78,00\n"
              "\"Multi\"=hex(7):61,00,62,63,00,00\n"
              "\"Quad\"=hex(b):01,00,00,00,00,00,00,80\n"
              "\"None\"=hex(0):\n"
              "\"Binary\"=hex(3):01,\\\n\t02\n"
              "\"Custom\"=HEX(FFFF0010):AB,cd\n"
              "\"Plain\"=hex:0a\n");
    os::FileRegistry reg(file);
    // The expandable value yields both its text and its raw bytes.
    EXPECT_EQ(reg.readValue(RootKey::CurrentUser, key, "Expand"),
              RegValue::ExpandText("%TEMP%\\x", {0x25, 0x54, 0x45, 0x4d, 0x50, 0x25, 0x5c, 0x78, 0x00}));
    EXPECT_TRUE(reg.readValue(RootKey::CurrentUser, key, "Expand")->isText());
    EXPECT_EQ(reg.readValue(RootKey::CurrentUser, key, "Multi"), RegValue::Other(7, {0x61, 0, 0x62, 0x63, 0, 0}));
    EXPECT_EQ(reg.readValue(RootKey::CurrentUser, key, "Quad"), RegValue::Other(0xb, {1, 0, 0, 0, 0, 0, 0, 0x80}));
    EXPECT_EQ(reg.readValue(RootKey::CurrentUser, key, "None"), RegValue::Other(0, {}));
    // hex(3) stays Other with kind 3 rather than becoming Binary, so it is written back as hex(3)
    // below.
    EXPECT_EQ(reg.readValue(RootKey::CurrentUser, key, "Binary"), RegValue::Other(3, {1, 2}));
    // Upper-case HEX and a kind wider than 16 bits are accepted, and the kind keeps the full
    // 32-bit number.
    EXPECT_EQ(reg.readValue(RootKey::CurrentUser, key, "Custom"), RegValue::Other(0xFFFF0010, {0xab, 0xcd}));
    EXPECT_EQ(reg.readValue(RootKey::CurrentUser, key, "Plain"), RegValue::Binary({0x0a}));
    for (const char* name : {"Multi", "Quad", "None", "Plain"})
        EXPECT_FALSE(reg.readValue(RootKey::CurrentUser, key, name)->isText()) << name;

    // One write saves the whole store. Continuation lines are joined into one, the custom kind and
    // its bytes come out in lower case, and the missing parent section for Software is added
    // before the key.
    reg.writeValue(RootKey::CurrentUser, key, "New", RegValue::Text("x"));
    EXPECT_EQ(ReadFile(file),
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\n[HKEY_CURRENT_USER\\Software\\Kinds]\n"
              "\"Expand\"=hex(2):25,54,45,4d,50,25,5c,78,00\n"
              "\"Multi\"=hex(7):61,00,62,63,00,00\n"
              "\"Quad\"=hex(b):01,00,00,00,00,00,00,80\n"
              "\"None\"=hex(0):\n"
              "\"Binary\"=hex(3):01,02\n"
              "\"Custom\"=hex(ffff0010):ab,cd\n"
              "\"Plain\"=hex:0a\n"
              "\"New\"=\"x\"\n");
    // Loading the saved file and serializing it again gives the same bytes, so a second save
    // changes nothing.
    EXPECT_EQ(os::FileRegistry(file).serialize(), ReadFile(file));
}

// A regedit export of a real machine: UTF-16 with a byte-order mark, CRLF line ends, and
// expandable strings in UTF-16. The store keeps its header, encoding and line ends.
TEST(FileRegistry, KeepsTheFormatOfARegeditExport) {
    // Builds UTF-16 little-endian text with its byte-order mark, for ASCII input only, by
    // following each byte with a zero.
    auto utf16 = [](std::string_view ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) {
            out += c;
            out += '\0';
        }
        return out;
    };
    const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\Ide]\r\n"
                             "\"RootDir\"=hex(2):43,00,3a,00,5c,00,49,00,44,00,45,00,5c,00,00,00\r\n";
    const std::string added = "\"Added\"=\"y\"\r\n";
    // The same export in two encodings. After one value is added, each file must keep its own
    // mark, header and CRLF ends, with the new line appended after the key's last value.
    const struct {
        const char* what;
        std::string before, after;
    } cases[] = {
        {"UTF-16", utf16(head), utf16(head + added)},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + head, "\xEF\xBB\xBF" + head + added},
    };
    TempTree t;
    const fs::path file = t.path() / "export.reg";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(file, c.before);
        os::FileRegistry reg(file);
        const auto root = reg.readValue(RootKey::LocalMachine, "Software\\Ide", "RootDir");
        ASSERT_TRUE(root.has_value());
        // Expandable data stored as UTF-16 is read back as its text.
        EXPECT_EQ(root->kind, os::RegKind::ExpandText);
        EXPECT_EQ(root->text, "C:\\IDE\\");
        reg.writeValue(RootKey::LocalMachine, "Software\\Ide", "Added", RegValue::Text("y"));
        EXPECT_EQ(ReadFile(file), c.after);
    }
}

// Each store must fail to load with SetupError: a value before any key, an HKEY_USERS key, a qword
// value, an odd count of hex digits, an unclosed string, an unclosed key bracket, an empty,
// non-hex or over-32-bit kind, a continuation holding a lone digit, and a missing colon after the
// kind.
TEST(FileRegistry, RejectsABrokenStore) {
    TempTree t;
    for (const char* bad : {"REGEDIT4\n\"x\"=\"y\"\n", "REGEDIT4\n[HKEY_USERS\\X]\n", "REGEDIT4\n[HKCU\\X]\n\"x\"=qword:1\n",
                            "REGEDIT4\n[HKCU\\X]\n\"x\"=hex:1\n", "REGEDIT4\n[HKCU\\X]\n\"x\"=\"open\n",
                            "REGEDIT4\n[HKCU\\X\n", "REGEDIT4\n[HKCU\\X]\n\"x\"=hex():01\n",
                            "REGEDIT4\n[HKCU\\X]\n\"x\"=hex(2x):01\n", "REGEDIT4\n[HKCU\\X]\n\"x\"=hex(100000000):01\n",
                            "REGEDIT4\n[HKCU\\X]\n\"x\"=hex(7):01,\\\n  0\n", "REGEDIT4\n[HKCU\\X]\n\"x\"=hex(2)01\n"}) {
        WriteFile(t.path() / "bad.reg", bad);
        EXPECT_THROW(os::FileRegistry(t.path() / "bad.reg"), SetupError) << bad;
    }
}

// One profile edit: the file text before, the edit applied to the file, the exact bytes expected
// after, and a name to report on failure.
struct ProfileCase {
    const char* name;
    std::string before;
    std::function<void(const fs::path&)> edit;
    std::string after;
};

TEST(PrivateProfile, EditsLikeTheWindowsProfileFunctions) {
    // Returns an edit that calls WriteString with the captured section, key and value. The
    // pointers point to string literals, so copying them into the closure stays valid.
    auto write = [](const char* s, const char* k, const char* v) {
        return [=](const fs::path& f) { PrivateProfile::WriteString(f, s, k, v); };
    };
    // Sections and keys are matched without regard to case or surrounding blanks, and a replaced
    // key keeps the file's spelling of its name. New keys go after the section's last non-blank
    // line, and a missing final line end is added before anything is appended. Added lines end
    // with CRLF, while existing lines keep their own ends.
    const std::vector<ProfileCase> cases = {
        {"replaces a key matched without case and blanks", "[Sect]\r\n  KEY = old\r\nx=1\r\n", write("sect", "Key", "new"),
         "[Sect]\r\nKEY=new\r\nx=1\r\n"},
        {"first section and first key count", "[A]\r\nk=1\r\nk=2\r\n[a]\r\nk=3\r\n", write("A", "k", "9"),
         "[A]\r\nk=9\r\nk=2\r\n[a]\r\nk=3\r\n"},
        {"new key after the last non-blank line", "; note\r\n[A]\r\nk=1\r\nodd line\r\n\r\n[B]\r\n", write("A", "n", "v"),
         "; note\r\n[A]\r\nk=1\r\nodd line\r\nn=v\r\n\r\n[B]\r\n"},
        {"new key in an empty section", "[A]\r\n\r\n[B]\r\n", write("A", "n", "v"), "[A]\r\nn=v\r\n\r\n[B]\r\n"},
        {"new section at the end", "[A]\r\nk=1", write("B", "n", ""), "[A]\r\nk=1\r\n[B]\r\nn=\r\n"},
        {"lines keep their own ends", "[A]\nk=1\n\n[B]\rx=1\r", write("B", "y", "2"), "[A]\nk=1\n\n[B]\rx=1\ry=2\r\n"},
        {"repeated write changes nothing", "[A]\nk=1\n", write("a", "K", "1"), "[A]\nk=1\n"},
        {"header after a byte-order mark", "\xEF\xBB\xBF[A]\r\nk=1\r\n", write("A", "k", "2"), "\xEF\xBB\xBF[A]\r\nk=2\r\n"},
        {"delete key", "[A]\r\nk=1\r\nj=2\r\n", [](const fs::path& f) { PrivateProfile::DeleteKey(f, "a", "K"); },
         "[A]\r\nj=2\r\n"},
        {"delete missing key", "[A]\r\nj=2\r\n", [](const fs::path& f) { PrivateProfile::DeleteKey(f, "A", "k"); },
         "[A]\r\nj=2\r\n"},
        {"erase section up to the next", "[A]\r\nk=1\r\n[B]\r\nj=2\r\n\r\n;c\r\n[C]\r\n",
         [](const fs::path& f) { PrivateProfile::EraseSection(f, " b "); }, "[A]\r\nk=1\r\n[C]\r\n"},
        {"erase last section", "[A]\nk=1\n[B]\nj=2", [](const fs::path& f) { PrivateProfile::EraseSection(f, "B"); },
         "[A]\nk=1\n"},
    };
    TempTree t;
    const fs::path file = t.path() / "p.ini";
    // The same file is rewritten for each case, so no case sees another case's output.
    for (const auto& c : cases) {
        WriteFile(file, c.before);
        c.edit(file);
        EXPECT_EQ(ReadFile(file), c.after) << c.name;
    }
}

// Deleting from a file that does not exist makes no file, and reading from it gives nothing. Only
// WriteString creates the file, with CRLF ends.
TEST(PrivateProfile, CreatesOnlyWhenWriting) {
    TempTree t;
    const fs::path file = t.path() / "new.ini";
    PrivateProfile::EraseSection(file, "A");
    PrivateProfile::DeleteKey(file, "A", "k");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(PrivateProfile::ReadString(file, "A", "k").has_value());
    PrivateProfile::WriteString(file, "A", "k", "v");
    EXPECT_EQ(ReadFile(file), "[A]\r\nk=v\r\n");
    EXPECT_EQ(PrivateProfile::ReadString(file, "a", "K"), "v");
    // Unlike the WriteFile helper, WriteString does not create a missing folder and throws
    // instead.
    EXPECT_THROW(PrivateProfile::WriteString(t.path() / "missing" / "x.ini", "A", "k", "v"), SetupError);
}

TEST(FileVersion, ReadsTheProductVersionOfBothImageKinds) {
    // The same versions must be read from a PE32 image and a PE32+ image, whose optional headers
    // differ in size and layout.
    for (bool plus : {false, true}) {
        const auto v = os::ParseFixedFileVersion(BuildPeImage(0x000B0000, 0x0003002D, 0x00010002, 0x00030004, plus));
        ASSERT_TRUE(v.has_value()) << plus;
        EXPECT_EQ(v->productVersionMS, 0x000B0000u);
        EXPECT_EQ(v->productVersionLS, 0x0003002Du);
        EXPECT_EQ(v->fileVersionMS, 0x00010002u);
        EXPECT_EQ(v->fileVersionLS, 0x00030004u);
    }
    // An image without a resource directory, a file that only starts with MZ, and an empty string
    // each give nothing rather than an error.
    EXPECT_FALSE(os::ParseFixedFileVersion(BuildPeImageWithoutResources()).has_value());
    EXPECT_FALSE(os::ParseFixedFileVersion("MZ not a program at all, but long enough to hold a header....").has_value());
    EXPECT_FALSE(os::ParseFixedFileVersion("").has_value());
}

TEST(FileVersion, DamagedImagesGiveNothing) {
    const std::string good = BuildPeImage(0x00100000, 1);
    // Every truncation before the end of the version block, and every single byte of the
    // headers and resource tree set to 0xFF, is read within bounds.
    const std::size_t blockEnd = 0x200 + 0x60 + 92;
    // blockEnd is 0x200 + 0x60 + 92 = 700: the resource section's file offset, plus the block's
    // place in that section, plus the block's length. A prefix of exactly 700 bytes therefore
    // still parses.
    EXPECT_TRUE(os::ParseFixedFileVersion(std::string_view(good).substr(0, blockEnd)).has_value());
    for (std::size_t n = 0; n < blockEnd; ++n)
        EXPECT_FALSE(os::ParseFixedFileVersion(std::string_view(good).substr(0, n)).has_value()) << n;
    // The first 0x300 bytes cover the headers and the whole 0x100-byte resource area. The result
    // is not checked; the only requirement is that parsing returns.
    for (std::size_t i = 0; i < 0x300; ++i) {
        std::string bad = good;
        bad[i] = static_cast<char>(0xFF);
        (void)os::ParseFixedFileVersion(bad);
    }
    std::string wrongSignature = good;
    // Offset 0x2A0 is the first byte of the fixed-info signature, so zeroing that byte alone must
    // make the parse fail.
    wrongSignature[0x200 + 0x60 + 40] = 0;
    EXPECT_FALSE(os::ParseFixedFileVersion(wrongSignature).has_value());
}

TEST(Process, RunsTheProgramWithSeparateArgumentsAndReportsItsExitCode) {
    TempTree t;
    const fs::path log = t.path() / "args.log";
    // A shell script, in a folder with a blank in its name and named like a Windows program,
    // writes each argument it gets in brackets and exits with 7.
    const fs::path script = t.path() / "with blank" / "tool.exe";
    WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + log.string() + "'\nexit 7\n");
    // Without the owner execute bit, the runner could not start the script.
    fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
    os::SpawnProcessRunner runner;
    // Blanks, a backslash path, shell syntax and an empty string each arrive as one unchanged
    // argument, so nothing passes through a shell.
    EXPECT_EQ(runner.runAndWait(script, {"/i", "C:\\a b\\c.dll", "x;rm -rf y", ""}), 7);
    EXPECT_EQ(ReadFile(log), "[/i][C:\\a b\\c.dll][x;rm -rf y][]");
    // A missing program and a file that cannot be run both give -1 instead of throwing.
    EXPECT_EQ(runner.runAndWait(t.path() / "missing.exe", {}), -1);
    WriteFile(t.path() / "plain.txt", "not a program");
    EXPECT_EQ(runner.runAndWait(t.path() / "plain.txt", {}), -1);
}

TEST(MessageLog, AppendsOneLinePerBox) {
    TempTree t;
    os::MessageLog log(t.path() / "m.log");
    log.show("Setwise.exe", "first");
    log.show("AxSetup.exe", "two\r\nlines");
    // Each box becomes one line, "[caption] text", and the CRLF inside the text is written as a
    // literal \n so that the line stays single.
    EXPECT_EQ(ReadFile(t.path() / "m.log"), "[Setwise.exe] first\n[AxSetup.exe] two\\nlines\n");
}

}  // namespace
}  // namespace setup::test
