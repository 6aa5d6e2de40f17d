#pragma once
// The InterBase driver command: one command cursor reused by every prepare and execute, parameter
// values bound into the cursor's statement as they arrive, COMMIT and ROLLBACK statements carried out
// on the connection's active transaction, and the rows affected by the last execute.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbexpress/param_conversion.h"
#include "dbexpress/qel_sql_cursor.h"
#include "dbexpress/sql_command.h"
#include "rtl/exceptions.h"

namespace dbx {

class TQelSQLConnection;

class TQelSQLCommand : public TVxSQLCommand {
public:
    explicit TQelSQLCommand(TQelSQLConnection& connection);
    ~TQelSQLCommand() override;

    TDBXResult16 SetOption(std::int32_t code, std::int64_t value) override;
    // Code 4: the number of parameters; 7: stored procedure (0 or 1); 9: the id of the cursor's transaction
    // (0 while it has none). Each as a 32-bit value.
    TDBXResult16 GetOption(std::int32_t code, void* value, std::int32_t maxLength, std::int32_t* length);
    TDBXResult16 setParameter(std::int32_t number, std::int32_t childPos, std::uint8_t paramType, std::int32_t dbxType,
                              std::int32_t dbxSubType, std::int32_t precision, std::int32_t scale, std::int32_t length,
                              const TSetterValue& value) override;
    TDBXResult16 getParameter(std::int32_t number, std::int32_t childPos, void* value, std::int32_t length,
                              bool& isNull, core::TDataType dataType, std::int64_t room) override;
    TDBXResult16 getParameterBytes(std::int32_t number, std::int32_t length, TBytePart& part, bool& isNull) override;
    TDBXResult16 CheckReaderClosed() override;
    TDBXResult16 prepare(const std::u16string& sql) override;
    TDBXResult16 execute(TMemSQLCursor*& cursor) override;
    TDBXResult16 setImmediateStatement(const std::u16string& sql) override;
    TDBXResult16 getRowsAffected(std::int32_t& rows) override;
    TDBXResult16 close() {
        FKnownInputs.clear();
        return FSQLCursor->Close();
    }
    const KeptMessage* keptMessage() const noexcept override { return FSQLCursor->keptMessage(); }
    void SetError(std::u16string_view message) override { FSQLCursor->SetError(message); }
    const std::shared_ptr<core::TCallLock>* callLock() noexcept override { return FSQLCursor->callLock(); }
    TVxSQLConnection* callConnection() noexcept override { return FSQLCursor->Connection(); }
    std::int32_t PreparedParameterCount() const override;
    bool SetKnownInput(std::int32_t number, const TVxSQLParameter& declaration, std::int32_t length,
                       const TSetterValue& value, TDBXResult16& rc) override;
    void UnbindParameter(std::int32_t number) noexcept override;
    void DeclaredAsInput(std::int32_t number) noexcept override;
    void ForgetOutputs() noexcept override { FOutputsHeld = false; }
    TDBXResult16 EndForClose() noexcept override;

    TQelSQLCursor& Cursor() const noexcept { return *FSQLCursor; }

private:
    // The statement as the generic command runs it: reconnects a dropped connection first.
    TDBXResult16 ExecuteStatement(TMemSQLCursor*& cursor);
    TDBXResult16 EndActiveTransaction(bool commit);
    // 0, or 65535 with a message while a parameter is without a value: never given one, or its last refused.
    TDBXResult16 CheckParametersBound();
    // The last value given to the parameter at Index was refused.
    bool ValueRefused(int index) const noexcept;
    // The input at Index of a procedure called by its name has no value, nor has any after it, and has a default:
    // the call leaves it out and the engine gives it its default.
    bool LeftToItsDefault(int index) const;
    // Where the unset input at Unset lies past the markers of the statement's text, the refusal of the last ordinal
    // given a value past them; empty where it is one of the statement's.
    std::u16string ValueBeyondTheMarkers(int unset) const;
    // A procedure called by its name whose declared outputs follow ordinals without a value, its inputs not read
    // from the catalogue yet: the catalogue tells which of those ordinals are inputs.
    bool NeedsProcedureInputs() const;
    // The parameter at Index past the markers of the statement's text (the inputs of a procedure called by its name):
    // none of the statement's inputs.
    bool PastTheMarkers(int index) const;
    // A value was given at Number (taken or refused) since the last execute.
    void MarkGiven(std::int32_t number) {
        const auto i = static_cast<std::size_t>(number - 1);
        if (i >= FGivenAt.size()) [[unlikely]] GrowGivenAt(i + 1);
        FGivenAt[i] = FExecutes + 1;
    }
    void GrowGivenAt(std::size_t size);
    bool GivenSinceLastExecute(int index) const noexcept;
    // The name of the procedure that the command calls by its name, as the call names it.
    std::u16string CallName() const;
    // The values a call of the procedure Name is made with, taken out of the parameter list by ordinal (null where
    // none): those given since the last execute, and those the last execute used when it called Name as well.
    std::vector<std::unique_ptr<core::TParamDesc>> TakeValuesForCall(const std::u16string& name);
    // The values taken put back at their ordinals, in the place of what a describe put there.
    void RestoreValues(std::vector<std::unique_ptr<core::TParamDesc>>& values);
    // The value at Index that the last execute used, kept out of a call of another name until one of that name again.
    void SetAside(std::size_t index, std::unique_ptr<core::TParamDesc> value);
    void DropSetAside() noexcept;
    // The parameter list grown to Count, each parameter added without a value.
    void AddUnsetParameters(std::int32_t count);
    // A statement just set: its inputs have no value yet.
    void MarkInputsUnset() noexcept;
    void RememberInput(std::int32_t number, core::TParamDesc& param, std::int32_t dbxType, std::int32_t dbxSubType,
                       core::TDataType declared);
    // The message of an output refused as longer than its declared length or than the caller's buffer.
    void RefuseLongOutput(std::int32_t number, const core::TParamDesc& param, std::int64_t length,
                          const TOutputTooLong& tooLong);
    // 65535 with the message of a value beyond the range of the type it is read as, naming the parameter.
    TDBXResult16 RefuseOutputValue(std::int32_t number, const core::TParamDesc& param, const rtl::EOverflow& e);
    // "output parameter N", with its name where it has one.
    static std::u16string OutputName(std::int32_t number, const core::TParamDesc& param);
    // Code with the message of a getter that does not read what the parameter at Number holds.
    [[gnu::cold, gnu::noinline]] TDBXResult16 RefuseGetter(std::int32_t number, const core::TParamDesc& param,
                                                           std::u16string_view getter, TDBXResult16 code);

    // An input that setParameter set straight into its parameter: while the statement stays prepared and
    // its parameter list unchanged, a value of the same declaration goes there without the general checks.
    struct TKnownInput {
        core::TParamDesc* Param = nullptr;
        std::uint64_t ListGeneration = 0;
        std::int32_t DBXType = 0;
        std::int32_t DBXSubType = 0;
        core::TDataType Declared = core::dtUnknown;
    };

    std::unique_ptr<TQelSQLCursor> FSQLCursor;
    std::vector<TKnownInput> FKnownInputs;  // by parameter number - 1
    std::int32_t FRowsProcessed = 0;
    // FRowsProcessed is still the core command's count of the last execute, read when first asked for.
    bool FRowsPending = false;
    bool FUnboundParameters = false;  // a parameter may be without a value
    bool FOutputsHeld = false;        // output parameters hold what the last execute gave: it succeeded
    std::vector<bool> FRefusedValues;  // by parameter number - 1: the last value given was refused
    // Executes run so far; by parameter number - 1, the count when a value was last given there, plus 1 (0: none).
    std::uint64_t FExecutes = 0;
    std::vector<std::uint64_t> FGivenAt;
    // The procedure the last execute called by its name; none after a statement.
    std::optional<std::u16string> FLastCall;
    // By ordinal, the values of that call which a prepare of another name took out (null where none).
    std::vector<std::unique_ptr<core::TParamDesc>> FSetAside;
};

}  // namespace dbx
