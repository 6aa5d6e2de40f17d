#pragma once
// A command handle of the exported interface: the driver command and the parameter declarations the
// framework makes through the parameter row. Values arrive one at a time from the writable-row setters
// and are bound at once; output parameters are read back through the row getters.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_types.h"
#include "dbexpress/parameter_access.h"
#include "dbexpress/setter_value.h"
#include "dbexpress/sql_cursor.h"
#include "dbexpress/sql_object.h"

namespace dbx {

// Rows per fetch block that a command accepts.
constexpr std::int64_t kMinRowSetSize = 1;
constexpr std::int64_t kMaxRowSetSize = 65535;
// Bytes one parameter value can take.
constexpr std::int64_t kMaxParameterValueSize = INT32_MAX;

// One declaration made by DBXParameterRow_SetParameterType.
struct TVxSQLParameter {
    const char16_t* Name = nullptr;  // the framework's pointer; not read
    std::int32_t ChildPosition = 0;
    std::int32_t ParamDirection = 0;  // 1 in, 2 out, 3 in/out, 4 result
    std::int32_t DBXType = 0;
    std::int32_t DBXSubType = 0;
    std::int64_t Size = 0;
    std::int64_t Precision = 0;
    std::int32_t Scale = 0;
};

// An output or a result: read after an execute, given no value before it.
constexpr bool IsOutputDirection(std::int32_t direction) noexcept { return direction == 2 || direction == 4; }

// The driver command behind a command handle. All operations return a 16-bit result.
class TVxSQLCommand : public TVxSQLObject {
public:
    explicit TVxSQLCommand(std::int32_t ideVer) : TVxSQLObject(otCommand, ideVer) {}

    // Code 0: rows per fetch block; 7: stored procedure; 9: transaction id.
    virtual TDBXResult16 SetOption(std::int32_t code, std::int64_t value) = 0;
    // Number is 1-based; Length is the parameter's size. A null value binds null.
    virtual TDBXResult16 setParameter(std::int32_t number, std::int32_t childPos, std::uint8_t paramType,
                                      std::int32_t dbxType, std::int32_t dbxSubType, std::int32_t precision,
                                      std::int32_t scale, std::int32_t length, const TSetterValue& value) = 0;
    // 8 when Number exceeds the parameters the command has. Room: see TParameterAccess::GetCommandParameter.
    virtual TDBXResult16 getParameter(std::int32_t number, std::int32_t childPos, void* value, std::int32_t length,
                                      bool& isNull, core::TDataType dataType, std::int64_t room) = 0;
    // A part of the parameter at Number, of Length as getParameter: see TParameterAccess::GetCommandParameterBytes.
    virtual TDBXResult16 getParameterBytes(std::int32_t number, std::int32_t length, TBytePart& part,
                                           bool& isNull) = 0;
    // 0, or 65535 with a message while the reader of the last execute is open or not yet closed by the host: the
    // command then prepares and executes nothing, so that the reader's handle never stands for another result.
    virtual TDBXResult16 CheckReaderClosed() { return 0; }
    virtual TDBXResult16 prepare(const std::u16string& sql) = 0;
    // cursor: the reader when the statement returned rows, else null.
    virtual TDBXResult16 execute(TMemSQLCursor*& cursor) = 0;
    // The statement of an execute at once, set without a separate prepare; execute then runs it. Its parameters are
    // made anew, so outputs are bound after it.
    virtual TDBXResult16 setImmediateStatement(const std::u16string& sql) = 0;
    // Rows affected by the last execute; -1 after a failed one.
    virtual TDBXResult16 getRowsAffected(std::int32_t& rows) = 0;
    // The message of the last failure (kept on the command's cursor).
    const KeptMessage* keptMessage() const noexcept override = 0;
    // Keeps the message of a failure found before the command was reached.
    virtual void SetError(std::u16string_view message) = 0;
    void keepMessage(std::u16string_view message) override { SetError(message); }
    // The number of parameters of the prepared statement; -1 while none is prepared.
    virtual std::int32_t PreparedParameterCount() const = 0;
    // Sets an input value at Number again where setParameter last took it straight into its parameter and
    // nothing was prepared since; rc is then the result. False when setParameter is needed.
    virtual bool SetKnownInput(std::int32_t /*number*/, const TVxSQLParameter& /*declaration*/,
                               std::int32_t /*length*/, const TSetterValue& /*value*/, TDBXResult16& /*rc*/) {
        return false;
    }
    // An execute begins: output parameters hold no value until one succeeds.
    virtual void ForgetOutputs() noexcept {}
    // The value last given to the parameter at Number was refused: the parameter has none until one is taken,
    // and an execute is refused meanwhile.
    virtual void UnbindParameter(std::int32_t /*number*/) noexcept {}
    // The ordinal Number, an output until now, is declared as an input: it holds no value until a setter gives one.
    virtual void DeclaredAsInput(std::int32_t /*number*/) noexcept {}
    // The handle's close: ends what freeing the command would end and trace (its reader, and with it the reader's
    // transaction) and leaves the connection, so that the free that follows raises no event. 0, or 65535 with the
    // message kept on the connection (the command goes) when the end of its reader's statement failed.
    virtual TDBXResult16 EndForClose() noexcept { return 0; }
};

// The most parameters a statement can have: the client's descriptor area holds no more.
constexpr std::int32_t kMaxStatementParameters = 32767;

class TVxSQLCommandWrapper : public TVxSQLObject, public TParameterAccess {
public:
    explicit TVxSQLCommandWrapper(std::unique_ptr<TVxSQLCommand> command);
    ~TVxSQLCommandWrapper() override;

    TVxSQLCommand& Command() const noexcept { return *FCommand; }
    // The events of what the close ends reach the host while the command is still allocated: the close's call
    // delivers them, and the free (which the last hold makes, perhaps another thread's call) raises none.
    std::int32_t closeHandle() override;
    const KeptMessage* keptMessage() const noexcept override { return FCommand->keptMessage(); }
    void keepMessage(std::u16string_view message) override { FCommand->SetError(message); }
    const std::shared_ptr<core::TCallLock>* callLock() noexcept override { return FCommand->callLock(); }
    TVxSQLConnection* callConnection() noexcept override { return FCommand->callConnection(); }

    // Declares (or declares again) the parameter at Ordinal; the list grows as needed. 8 with a message for
    // an ordinal the statement cannot have.
    TDBXResult16 SetParameterType(std::int32_t ordinal, const TVxSQLParameter& declaration);
    // The declaration at Ordinal, or null when none was made.
    const TVxSQLParameter* Declaration(std::int32_t ordinal) const noexcept;
    std::size_t DeclarationCount() const noexcept { return FParameters.size(); }

    // Binds Value to the parameter at Ordinal with Size as the parameter's size (0: the declared size, unless
    // sizeGiven); 8 when none is declared there (with a message for an ordinal the statement cannot have),
    // 65535 with a message for a size beyond any value or a text or byte value without its buffer. A value
    // refused in any way leaves the parameter without one.
    TDBXResult16 SetCommandParameter(std::int32_t ordinal, const TSetterValue& value, std::int64_t size,
                                     bool sizeGiven = false);
    // Refuses the value given to the parameter at Ordinal: Code with the message kept; a declared parameter is
    // left without a value.
    [[gnu::cold, gnu::noinline]] TDBXResult16 RefuseValue(std::int32_t ordinal, TDBXResult16 code,
                                                          std::u16string_view message);
    // Binds every output and result parameter as null before an execute; until it succeeds, they answer null.
    TDBXResult16 SetCommandOutputParameters();
    TDBXResult16 GetCommandParameter(std::int32_t ordinal, void* value, core::TDataType dataType, bool& isNull,
                                     std::int64_t room) override;
    TDBXResult16 GetCommandParameterBytes(std::int32_t ordinal, TBytePart& part, bool& isNull) override;

private:
    // 0, or 8 with a message when the statement cannot have a parameter at Ordinal.
    TDBXResult16 CheckOrdinal(std::int32_t ordinal);
    [[gnu::cold, gnu::noinline]] TDBXResult16 RefuseOrdinal(std::int32_t ordinal, std::int32_t count,
                                                            std::int32_t limit);

    std::unique_ptr<TVxSQLCommand> FCommand;
    std::vector<std::unique_ptr<TVxSQLParameter>> FParameters;
    bool FOutputDeclarations = false;  // an output or result among FParameters
    bool FOutputsRedeclared = false;   // an ordinal declared as an output was declared again as another direction
};

// The statement without the blanks around it that the engine reads as blanks: spaces, tabs, CRs and LFs. Other
// control characters are tokens the engine refuses, and stay.
std::u16string_view WithoutEngineBlanks(std::u16string_view sql) noexcept;
// The text that goes to the engine: the statement as given, so that the engine's places in it and the source it
// keeps of a body (which may end in a comment and its line break) are the caller's; empty for blanks only.
std::u16string_view StatementText(std::u16string_view sql) noexcept;

// "COMMIT", "COMMIT WORK", "ROLLBACK", "ROLLBACK WORK" in any case with blanks around: 1 commit,
// 2 rollback, 0 any other text.
int TransactionStatementKind(std::u16string_view sql);

}  // namespace dbx
