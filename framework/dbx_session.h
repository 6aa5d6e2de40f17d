#pragma once
// The framework's use of a driver: driver, connection, command and reader handles owned by RAII objects,
// failures turned into exceptions carrying the result code and the handle's kept message.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/driver_api.h"
#include "framework/driver_library.h"

namespace framework {

// A failed call: its result code and the message the handle kept (may be empty).
class DbxError : public std::runtime_error {
public:
    DbxError(DBXResult code, const std::string& what, std::string message);
    DBXResult code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }

private:
    DBXResult code_;
    std::string message_;
};

// The same failure with its message led by a caption ("parameter 1 (out:str): ...").
DbxError Captioned(const DbxError& error, const std::string& caption);

// The kept message of a handle as UTF-8, empty when it keeps none.
std::string HandleErrorMessage(const DriverApi& api, DBXHandle handle);

// Throws DbxError when rc is not 0.
void CheckResult(const DriverApi& api, DBXHandle handle, DBXResult rc, const char* what);

// The dbExpress column and parameter type numbers the framework uses.
enum DbxType : std::int32_t {
    dbxString = 1, dbxDate = 2, dbxBlob = 3, dbxBoolean = 4, dbxInt16 = 5, dbxInt32 = 6, dbxDouble = 7,
    dbxBcd = 8, dbxBytes = 9, dbxTime = 10, dbxDateTime = 11, dbxUInt16 = 12, dbxUInt32 = 13, dbxVarBytes = 15,
    dbxCursor = 17, dbxInt64 = 18, dbxAdt = 20, dbxArray = 21, dbxRef = 22, dbxTable = 23, dbxTimeStamp = 24,
    dbxFmtBcd = 25, dbxWideString = 26, dbxSingle = 27, dbxInt8 = 28, dbxUInt8 = 29,
};
enum DbxSubType : std::int32_t { dbxSubMoney = 21, dbxSubMemo = 22, dbxSubBinary = 23, dbxSubFixed = 31, dbxSubWide = 32 };
enum DbxParamDirection : std::int32_t { dbxParamIn = 1, dbxParamOut = 2, dbxParamInOut = 3, dbxParamResult = 4 };

struct ColumnInfo {
    std::string Name;
    std::int32_t Type = 0, SubType = 0, Length = 0, Precision = 0, Scale = 0, Flags = 0;
};

// A parameter value for a command: its declared type and the value in text form (ISO dates
// yyyy-mm-dd, times hh:nn:ss[.fff], numbers with "."), or null.
struct ParamValue {
    std::int32_t Type = dbxString;
    std::int32_t SubType = 0;
    std::int32_t Direction = dbxParamIn;
    bool IsNull = false;
    std::string Text;
    // The declared length of an output text as the statement describes it (bytes of str, UTF-16 units of wstr);
    // 0 where that is not known, for the longest text an output can be.
    std::int64_t Size = 0;
    // An output text of an OCTETS output: declared and read as bytes (Size of them), shown in hex as isql shows them.
    bool Octets = false;
};

// How messages name a parameter: its ordinal (the first is 0, as the driver and the output lines count) and its
// type as the command line gives it: "parameter 1 (out:str)".
std::string ParameterCaption(int ordinal, const ParamValue& p);

// Parses "type:value" as the host takes it on its command line: type one of str, wstr, int, smallint,
// bigint, double, single, bcd, bool, date, time, timestamp, bytes (hex), memo; "null:type" for a null of
// that type, "out:type" for an output parameter of any type but bytes and memo. Throws std::invalid_argument
// for anything else. The value is read when it is bound (param_text.h).
ParamValue ParseParamSpec(const std::string& spec);

// The text of a day number (1 January of year 1 is day 1), of milliseconds of a day and of a time stamp.
std::string DayNumberText(std::int32_t dayNumber);
std::string TimeOfDayText(std::int32_t milliseconds);
std::string TimeStampText(const DBXTimeStamp& ts);

class DbxConnection;
class DbxCommand;

// A reader handle. Closing it closes the command's cursor, which stays with its command.
class DbxReader {
public:
    DbxReader(const DriverApi& api, DBXReaderHandle handle);
    ~DbxReader();
    DbxReader(const DbxReader&) = delete;
    DbxReader& operator=(const DbxReader&) = delete;

    DBXReaderHandle handle() const noexcept { return handle_; }
    const std::vector<ColumnInfo>& columns() const noexcept { return columns_; }
    // False after the last row.
    bool next();
    // The current row's value of a column as text, read with the getter its type names; nullopt for null.
    std::optional<std::string> text(int ordinal);

private:
    const DriverApi& api_;
    DBXReaderHandle handle_;
    std::vector<ColumnInfo> columns_;
    std::vector<char> buffer_;
};

class DbxCommand {
public:
    DbxCommand(const DriverApi& api, DBXCommandHandle handle);
    ~DbxCommand();
    DbxCommand(const DbxCommand&) = delete;
    DbxCommand& operator=(const DbxCommand&) = delete;

    DBXCommandHandle handle() const noexcept { return handle_; }
    void prepare(const std::string& sql);
    // Declares and binds every parameter in order (ordinal 0 first); a value text that the parameter's type
    // does not hold is refused with std::invalid_argument (param_text.h). Either failure's message starts with
    // the parameter's caption.
    void setParams(const std::vector<ParamValue>& params);
    // Executes; a reader when the statement returned rows, else null.
    std::unique_ptr<DbxReader> execute();
    std::int64_t rowsAffected();
    // The value of an output parameter as text, read through the command handle; nullopt for null.
    std::optional<std::string> outputText(int ordinal, const ParamValue& declared);

private:
    void setParam(DBXWritableRowHandle row, std::int32_t ordinal, const ParamValue& p);

    const DriverApi& api_;
    DBXCommandHandle handle_;
};

class DbxConnection {
public:
    DbxConnection(const DriverApi& api, DBXConnectionHandle handle);
    ~DbxConnection();
    DbxConnection(const DbxConnection&) = delete;
    DbxConnection& operator=(const DbxConnection&) = delete;

    DBXConnectionHandle handle() const noexcept { return handle_; }
    const DriverApi& api() const noexcept { return api_; }
    // Connects with the name/value pairs ("Database", "User_Name", "Password", options).
    void connect(const DriverProperties& properties);
    // A vendor property of the connection ("ProductVersion", "DatabaseName", ...); empty when it has none.
    std::string vendorProperty(const std::u16string& name);
    // "Dbx.SQL" for statements, "Dbx.MetaData" for catalogue requests, "Dbx.StoredProcedure" for calls.
    std::unique_ptr<DbxCommand> createCommand(const std::u16string& commandType = u"Dbx.SQL");

private:
    const DriverApi& api_;
    DBXConnectionHandle handle_;
};

// The driver library loaded the way the framework loads it, and its driver object.
class DbxDriver {
public:
    explicit DbxDriver(const std::string& libraryPath);
    // With the given driver registry entry instead of the default one.
    DbxDriver(const std::string& libraryPath, const DriverProperties& registryEntry);
    ~DbxDriver();
    DbxDriver(const DbxDriver&) = delete;
    DbxDriver& operator=(const DbxDriver&) = delete;

    const DriverApi& api() const noexcept { return *api_; }
    std::unique_ptr<DbxConnection> createConnection();

private:
    DriverLibrary library_;
    std::unique_ptr<DriverApi> api_;
    DBXDriverHandle driver_ = nullptr;
};

}  // namespace framework
