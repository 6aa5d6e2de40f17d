#include "dbexpress/qel_sql_command.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/property_ids.h"
#include "dbexpress/param_conversion.h"
#include "dbexpress/sql_connection.h"
#include "dbexpress/sql_transaction.h"
#include "interbase/gds_command.h"
#include "interbase/gds_record_set.h"
#include "rtl/text.h"

namespace dbx {

using namespace core;


TQelSQLCommand::TQelSQLCommand(TQelSQLConnection& connection)
    : TVxSQLCommand(connection.ideVer()), FSQLCursor(std::make_unique<TQelSQLCursor>(connection.ideVer())) {
    FSQLCursor->SetConnection(&connection);
    TVxRecordSet& rs = FSQLCursor->VxRecordSet();
    rs.SetProp(prUniDirectional, rtl::Variant(!connection.FetchAll()));
    rs.SetProp(prFetchAll, rtl::Variant(connection.FetchAll()));
    rs.SetProp(prLongStrings, rtl::Variant(connection.LongStrings()));
    rs.SetTrimFixedChar(connection.TrimFixedChar());
    rs.SetTrimVarChar(connection.TrimVarChar());
    FSQLCursor->FEnableLargeint = connection.EnableLargeint();
    FSQLCursor->SetPreparedMode(connection.Prepared());
}

TQelSQLCommand::~TQelSQLCommand() { DropSetAside(); }

namespace {

// A value taken: the parameter holds one again after a refused one, or its first.
void Bound(TParamDesc& param) {
    if (!param.GetIsBound()) param.SetIsBound(true);
}

bool IsInput(const TParamDesc& param) noexcept {
    const TParamDirection d = param.GetParamType();
    return d == pdUnknown || d == pdInput || d == pdInputOutput;
}

bool IsOutput(const TParamDesc& param) noexcept {
    const TParamDirection d = param.GetParamType();
    return d == pdOutput || d == pdResult;
}

}  // namespace

TDBXResult16 TQelSQLCommand::SetOption(std::int32_t code, std::int64_t value) {
    switch (code) {
        case 0:
            FSQLCursor->VxRecordSet().SetProp(
                prFetchRows, rtl::Variant(static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 1, 65535))));
            break;
        case 7:
            FSQLCursor->SetIsStoredProc(value != 0);
            break;
        case 9:
            if (auto* connection = static_cast<TQelSQLConnection*>(FSQLCursor->Connection())) {
                TTransactionDesc desc;
                desc.TransactionID = static_cast<std::uint32_t>(value);
                if (TQelSQLTransaction* t = connection->Transactions().FindTransaction(desc))
                    FSQLCursor->SetTransaction(t);
            }
            break;
        default:
            break;
    }
    return 0;
}

TDBXResult16 TQelSQLCommand::GetOption(std::int32_t code, void* value, std::int32_t, std::int32_t* length) {
    if (!value) return 0;
    std::int32_t v = 0;
    switch (code) {
        case 4: v = FSQLCursor->Command().Params().Count(); break;
        case 7: v = FSQLCursor->IsStoredProc() ? 1 : 0; break;
        case 9: {
            const TQelSQLTransaction* t = FSQLCursor->GetTransaction();
            v = t ? static_cast<std::int32_t>(t->TransactionDesc().TransactionID) : 0;
            break;
        }
        default: return 0;
    }
    std::memcpy(value, &v, 4);
    if (length) *length = 4;
    return 0;
}

TDBXResult16 TQelSQLCommand::setParameter(std::int32_t number, std::int32_t, std::uint8_t paramType,
                                          std::int32_t dbxType, std::int32_t dbxSubType, std::int32_t precision,
                                          std::int32_t scale, std::int32_t length, const TSetterValue& value) {
    if (number < 1 || number > kMaxStatementParameters) return static_cast<TDBXResult16>(DBXERR_PARAMNOTSET);
    const bool isNull = value.IsNull();
    try {
        MarkGiven(number);
        TVxCommand& command = FSQLCursor->Command();
        // A blob parameter's object is the general path's to free.
        if (paramType == pdInput && !isNull && number <= command.Params().Count()) {
            TParamDesc& p = *command.Params().Items(number - 1);
            const TDataType declared = FSQLCursor->ToDataType(dbxType, dbxSubType);
            if (!IsBlobParamType(p.GetDataType()) &&
                SetInputOfItsOwnType(p, declared, dbxSubType, precision, scale, length, value,
                                     FSQLCursor->IsStoredProc())) {
                Bound(p);
                RememberInput(number, p, dbxType, dbxSubType, declared);
                return 0;
            }
        }
        AddUnsetParameters(number);
        TParamDesc& p = *command.Params().Items(number - 1);
        // Only blob parameters hold objects of the cursor's.
        if (IsBlobParamType(p.GetDataType())) FSQLCursor->FreeObject(p);
        p.SetParamType(static_cast<TParamDirection>(paramType));
        if (!(dbxType == 0 && isNull)) p.SetDataType(FSQLCursor->ToDataType(dbxType, dbxSubType));
        if (IsBlobParamType(p.GetDataType())) FSQLCursor->CreateObject(p);
        // An input text takes the size of its value, which the conversion sets again; setting it once here
        // saves the descriptor a second buffer per value.
        std::int32_t size = length;
        if (paramType == pdInput && !isNull) {
            if ((p.GetDataType() == dtString && value.Type == TSetterType::AnsiText) ||
                (p.GetDataType() == dtWideString && value.Type == TSetterType::WideText))
                size = static_cast<std::int32_t>(value.Length);
        }
        p.SetSize(size);
        p.SetNull(isNull);
        if (p.GetDataType() == dtFloat && p.GetSize() == 34) p.SetDataType(dtBCD);
        // An output BCD takes the declared places (0: the output's own).
        if ((paramType == pdOutput || paramType == pdResult) && p.GetDataType() == dtBCD) p.SetScale(std::max(scale, 0));
        if (paramType == pdOutput || paramType == pdResult || isNull) {
            Bound(p);
            return 0;
        }
        TParamConversionContext context;
        context.IsStoredProc = FSQLCursor->IsStoredProc();
        context.NullForZeroDelphiDate = FSQLCursor->Connection() && FSQLCursor->Connection()->NullForZeroDelphiDate();
        const TDBXResult16 rc = SetParamDescValue(p, dbxType, dbxSubType, precision, scale, value, context);
        if (rc == 0) Bound(p);
        return rc;
    } catch (const rtl::EOverflow& e) {
        // A value its declaration cannot hold, named with the parameter it was given to.
        FSQLCursor->SetError(u"Parameter " + rtl::IntToStr(number - 1) + u": " + e.message());
        return kResultFailure;
    } catch (const std::exception& e) {
        return FSQLCursor->GetError(e);
    }
}

void TQelSQLCommand::RememberInput(std::int32_t number, TParamDesc& param, std::int32_t dbxType,
                                   std::int32_t dbxSubType, TDataType declared) {
    // Unprepared, the statement's parameter count (which limits the ordinals) is not known yet.
    if (!FSQLCursor->VxRecordSet().Prepared()) return;
    const auto i = static_cast<std::size_t>(number - 1);
    if (FKnownInputs.size() <= i) FKnownInputs.resize(i + 1);
    FKnownInputs[i] = {&param, FSQLCursor->Command().Params().Generation(), dbxType, dbxSubType, declared};
}

bool TQelSQLCommand::SetKnownInput(std::int32_t number, const TVxSQLParameter& declaration, std::int32_t length,
                                   const TSetterValue& value, TDBXResult16& rc) {
    const auto i = static_cast<std::size_t>(number - 1);
    if (i >= FKnownInputs.size() || declaration.ParamDirection != pdInput || value.IsNull()) return false;
    const TKnownInput& known = FKnownInputs[i];
    if (!known.Param || known.DBXType != declaration.DBXType || known.DBXSubType != declaration.DBXSubType ||
        !FSQLCursor->VxRecordSet().Prepared() || FSQLCursor->Command().Params().Generation() != known.ListGeneration)
        return false;
    try {
        MarkGiven(number);
        if (!SetInputOfItsOwnType(*known.Param, known.Declared, declaration.DBXSubType,
                                  static_cast<std::int32_t>(declaration.Precision), declaration.Scale, length, value,
                                  FSQLCursor->IsStoredProc()))
            return false;
        Bound(*known.Param);
        rc = 0;
    } catch (const std::exception& e) {
        rc = FSQLCursor->GetError(e);
    }
    return true;
}

void TQelSQLCommand::AddUnsetParameters(std::int32_t count) {
    TVxCommand& command = FSQLCursor->Command();
    if (command.Params().Count() >= count) return;
    // Each has no value until a setter gives it one: an execute names it instead of binding a null never given.
    FUnboundParameters = true;
    while (command.Params().Count() < count) command.AddParam()->SetIsBound(false);
}

void TQelSQLCommand::MarkInputsUnset() noexcept {
    for (const auto& p : FSQLCursor->Command().Params()) {
        if (!IsInput(*p)) continue;
        p->SetIsBound(false);
        FUnboundParameters = true;
    }
}

void TQelSQLCommand::UnbindParameter(std::int32_t number) noexcept {
    if (number < 1) return;
    try {
        MarkGiven(number);
        if (number > FSQLCursor->Command().Params().Count()) {
            // Refused before it ever took a value: added, so that an execute names it instead of binding too few.
            const std::int32_t count = PreparedParameterCount();
            if (number > (count >= 0 ? count : kMaxStatementParameters)) return;
            AddUnsetParameters(number);
        }
        const auto i = static_cast<std::size_t>(number - 1);
        if (FRefusedValues.size() <= i) FRefusedValues.resize(i + 1);
        FRefusedValues[i] = true;
    } catch (const std::exception&) {
        // Still without a value, only named as never given one.
    }
    TParamDescs& params = FSQLCursor->Command().Params();
    if (number > params.Count()) return;
    params.Items(number - 1)->SetIsBound(false);
    FUnboundParameters = true;
}

void TQelSQLCommand::DeclaredAsInput(std::int32_t number) noexcept {
    TParamDescs& params = FSQLCursor->Command().Params();
    if (number < 1 || number > params.Count()) return;
    TParamDesc& p = *params.Items(number - 1);
    if (p.GetParamType() != pdOutput && p.GetParamType() != pdResult) return;
    if (IsBlobParamType(p.GetDataType())) rtl::IgnoreExceptions([&] { FSQLCursor->FreeObject(p); });
    p.SetParamType(pdInput);
    p.SetIsBound(false);
    FUnboundParameters = true;
}

TDBXResult16 TQelSQLCommand::EndForClose() noexcept {
    TVxSQLConnection* connection = FSQLCursor->Connection();
    if (!connection) return 0;
    std::u16string refused;
    rtl::IgnoreExceptions([&] { refused = FSQLCursor->ConnectionLost(); });
    rtl::IgnoreExceptions([this] { FSQLCursor->ConnectionGone(); });
    if (refused.empty()) return 0;
    rtl::IgnoreExceptions([&] { connection->keepMessage(refused); });
    return kResultFailure;
}

bool TQelSQLCommand::ValueRefused(int index) const noexcept {
    return static_cast<std::size_t>(index) < FRefusedValues.size() && FRefusedValues[static_cast<std::size_t>(index)];
}

bool TQelSQLCommand::LeftToItsDefault(int index) const {
    const ib::TGDSCommand* command = FSQLCursor->GDSRecordSet().GetGDSCommand();
    if (!FSQLCursor->IsStoredProc() || !command) return false;
    // Inputs not read from the catalogue are the engine's to judge: it gives one left out its default or refuses the
    // call.
    if (command->ProcedureInputsRead() && !command->InputHasDefault(index)) return false;
    // A value given and refused is no value left out.
    if (ValueRefused(index)) return false;
    // Only inputs at the end can be left out of a call.
    const TParamDescs& params = FSQLCursor->Command().Params();
    for (int i = index + 1; i < params.Count(); ++i)
        if (IsInput(*params.Items(i)) && params.Items(i)->GetIsBound()) return false;
    return true;
}

bool TQelSQLCommand::PastTheMarkers(int index) const {
    const ib::TGDSCommand* command = FSQLCursor->GDSRecordSet().GetGDSCommand();
    if (!command) return false;
    // A procedure called by its name: past the inputs of its catalogue, where it was read.
    if (FSQLCursor->IsStoredProc()) return command->ProcedureInputsRead() && index >= command->ProcedureInputCount();
    const int markers = command->ScannedMarkerCount();
    return markers >= 0 && index >= markers;
}

bool TQelSQLCommand::NeedsProcedureInputs() const {
    const ib::TGDSCommand* command = FSQLCursor->GDSRecordSet().GetGDSCommand();
    if (!FSQLCursor->IsStoredProc() || !command || command->ProcedureInputsRead()) return false;
    // An ordinal without a value before a declared output is an input the call leaves out or an output the host did
    // not declare: the catalogue's inputs tell which.
    const TParamDescs& params = FSQLCursor->Command().Params();
    bool unset = false;
    for (int i = 0; i < params.Count(); ++i) {
        const TParamDesc& p = *params.Items(i);
        if (IsOutput(p) && unset) return true;
        unset = unset || !p.GetIsBound();
    }
    return false;
}

std::u16string TQelSQLCommand::ValueBeyondTheMarkers(int unset) const {
    const ib::TGDSCommand* command = FSQLCursor->GDSRecordSet().GetGDSCommand();
    if (FSQLCursor->IsStoredProc() || !command) return {};
    const int markers = command->ScannedMarkerCount();
    if (markers < 0 || unset < markers) return {};
    const TParamDescs& params = FSQLCursor->Command().Params();
    for (int i = params.Count() - 1; i >= unset; --i)
        if (IsInput(*params.Items(i)) && (params.Items(i)->GetIsBound() || ValueRefused(i)))
            return u"No parameter at ordinal " + rtl::IntToStr(i) + u": the statement has " + rtl::IntToStr(markers) +
                   (markers == 1 ? u" input parameter" : u" input parameters");
    return {};
}

TDBXResult16 TQelSQLCommand::CheckParametersBound() {
    if (!FUnboundParameters) return 0;
    const TParamDescs& params = FSQLCursor->Command().Params();
    for (int i = 0; i < params.Count(); ++i) {
        const TParamDesc& p = *params.Items(i);
        if (p.GetIsBound() || LeftToItsDefault(i)) continue;
        // A gap before a value given past the statement's markers: the fault is that value, not the gap.
        if (std::u16string beyond = ValueBeyondTheMarkers(i); !beyond.empty()) {
            FSQLCursor->SetError(beyond);
            return kResultFailure;
        }
        // Nothing was given here nor after it: an ordinal among declared outputs, no parameter of the statement.
        if (PastTheMarkers(i)) continue;
        std::u16string name = u"parameter " + rtl::IntToStr(i);
        if (!p.GetName().empty()) name += u" (" + p.GetName() + u")";
        FSQLCursor->SetError(u"No value for " + name +
                             (ValueRefused(i) ? u": the last value given to it was refused" : u": none was given"));
        return kResultFailure;
    }
    FUnboundParameters = false;
    return 0;
}

std::int32_t TQelSQLCommand::PreparedParameterCount() const {
    ib::TGDSCommand* command = FSQLCursor->GDSRecordSet().GetGDSCommand();
    if (!command || !FSQLCursor->VxRecordSet().Prepared()) return -1;
    try {
        return command->StatementParamCount();
    } catch (const std::exception&) {
        return -1;  // not known: only the limit of every statement applies
    }
}

TDBXResult16 TQelSQLCommand::getParameter(std::int32_t number, std::int32_t, void* value, std::int32_t length,
                                          bool& isNull, TDataType dataType, std::int64_t room) {
    TVxCommand& command = FSQLCursor->Command();
    if (number < 1 || number > command.Params().Count()) return static_cast<TDBXResult16>(DBXERR_PARAMNOTSET);
    TParamDesc& p = *command.Params().Items(number - 1);
    try {
        // Whether it holds a value or not, as a column of another type than the getter's.
        if (dataType != dtUnknown && !GetterReads(dataType, p.GetDataType()))
            return RefuseGetter(number, p, GetterName(dataType), kResultFailure);
        // No execute succeeded since the outputs were bound: what they hold is not the statement's.
        isNull = p.GetNull() || (!FOutputsHeld && IsOutput(p));
        if (isNull) return 0;
        if (!value) {
            FSQLCursor->SetError(u"No buffer for the value of parameter " + rtl::IntToStr(number - 1));
            return kResultFailure;
        }
        TOutputTooLong tooLong;
        const TDBXResult16 rc = GetParamDescValue(p, length, dataType, value, &tooLong, room);
        if (rc == DBXERR_NOTSUPPORTED) return RefuseGetter(number, p, GetterName(dataType), rc);
        if (rc != DBXERR_INVALIDLEN) return rc;
        RefuseLongOutput(number, p, tooLong.Room ? room : length, tooLong);
        // A buffer too short is the caller's, as for a column.
        return tooLong.Room ? kResultFailure : rc;
    } catch (const rtl::EOverflow& e) {
        return RefuseOutputValue(number, p, e);
    } catch (const rtl::EConvertError& e) {
        // A text that holds no number, as the engine refuses it, with the parameter it was asked of.
        const std::u16string name = OutputName(number, p);
        FSQLCursor->SetError(u"O" + name.substr(1) + u": " + e.message());
        return kResultFailure;
    } catch (const std::exception& e) {
        return FSQLCursor->GetError(e);
    }
}

TDBXResult16 TQelSQLCommand::getParameterBytes(std::int32_t number, std::int32_t length, TBytePart& part,
                                               bool& isNull) {
    TVxCommand& command = FSQLCursor->Command();
    if (number < 1 || number > command.Params().Count()) return static_cast<TDBXResult16>(DBXERR_PARAMNOTSET);
    TParamDesc& p = *command.Params().Items(number - 1);
    try {
        part.Count = 0;
        isNull = p.GetNull() || (!FOutputsHeld && IsOutput(p));
        if (isNull) return 0;
        // A byte or blob value is read where it is; any other in the form it is stored in.
        std::vector<std::uint8_t> form;
        std::int64_t size = 0;
        if (IsByteValueType(p.GetDataType())) {
            size = ParamDescByteSize(p);
        } else {
            TOutputTooLong tooLong;
            TDBXResult16 rc = GetParamDescValue(p, length, dtUnknown, nullptr, &tooLong, 0);
            if (rc == DBXERR_INVALIDLEN && tooLong.Room) {
                form.resize(static_cast<std::size_t>(tooLong.Actual));
                rc = GetParamDescValue(p, length, dtUnknown, form.data(), &tooLong, tooLong.Actual);
            }
            if (rc == DBXERR_INVALIDLEN) RefuseLongOutput(number, p, length, tooLong);
            if (rc == DBXERR_NOTSUPPORTED) return RefuseGetter(number, p, u"DBXRow_GetBytes", rc);
            if (rc != 0) return rc;
            size = static_cast<std::int64_t>(form.size());
        }
        // Never past the value, never past the caller's buffer.
        const std::int64_t count = std::min(part.End - part.Offset, std::max<std::int64_t>(size - part.Offset, 0));
        if (count > part.Room) {
            FSQLCursor->SetError(u"Buffer of " + rtl::IntToStr(std::max<std::int64_t>(part.Room, 0)) +
                                 u" bytes too short for " + rtl::IntToStr(count) + u" bytes of " +
                                 OutputName(number, p));
            return kResultFailure;
        }
        if (count > 0 && !part.Value) {
            FSQLCursor->SetError(u"No buffer for the value of parameter " + rtl::IntToStr(number - 1));
            return kResultFailure;
        }
        if (!form.empty()) {
            if (count > 0) std::memcpy(part.Value, form.data() + part.Offset, static_cast<std::size_t>(count));
        } else {
            ReadParamDescBytes(p, part.Offset, count, part.Value);
        }
        part.Count = count;
        return 0;
    } catch (const rtl::EOverflow& e) {
        return RefuseOutputValue(number, p, e);
    } catch (const std::exception& e) {
        return FSQLCursor->GetError(e);
    }
}

std::u16string TQelSQLCommand::OutputName(std::int32_t number, const TParamDesc& p) {
    std::u16string name = u"output parameter " + rtl::IntToStr(number - 1);
    if (!p.GetName().empty()) name += u" (" + p.GetName() + u")";
    return name;
}

TDBXResult16 TQelSQLCommand::RefuseGetter(std::int32_t number, const TParamDesc& p, std::u16string_view getter,
                                          TDBXResult16 code) {
    std::u16string name = (IsOutput(p) ? u"Output parameter " : u"Parameter ") + rtl::IntToStr(number - 1);
    if (!p.GetName().empty()) name += u" (" + p.GetName() + u")";
    FSQLCursor->SetError(name + u" is " + std::u16string(HeldKind(p.GetDataType())) + u" and cannot be read with " +
                         std::u16string(getter));
    return code;
}

TDBXResult16 TQelSQLCommand::RefuseOutputValue(std::int32_t number, const TParamDesc& p, const rtl::EOverflow& e) {
    // As the engine refuses such a cast, with the parameter it was asked of.
    FSQLCursor->SetError(u"Arithmetic overflow reading " + OutputName(number, p) + u": " + e.message());
    return kResultFailure;
}

void TQelSQLCommand::RefuseLongOutput(std::int32_t number, const TParamDesc& p, std::int64_t length,
                                      const TOutputTooLong& tooLong) {
    const std::u16string name = OutputName(number, p);
    if (tooLong.Room) {
        FSQLCursor->SetError(u"Buffer of " + rtl::IntToStr(std::max<std::int64_t>(length, 0)) +
                             u" bytes too short for the " + rtl::IntToStr(tooLong.Actual) + u" bytes of " + name);
        return;
    }
    const std::u16string lengths =
        u"expected length " + rtl::IntToStr(length) + u", actual " + rtl::IntToStr(tooLong.Actual);
    // A text as the engine refuses one for a too-short column: nothing of it is delivered.
    FSQLCursor->SetError(tooLong.Text ? u"String right truncation of " + name + u": " + lengths
                                      : u"The value of " + name + u" is longer than its declared length: " + lengths);
}

TDBXResult16 TQelSQLCommand::CheckReaderClosed() {
    if (FSQLCursor->ReaderOpen()) {
        FSQLCursor->SetError(u"The command's reader is still open");
        return kResultFailure;
    }
    if (!FSQLCursor->HeldByHost()) return 0;
    // Its rows went with the attachment (a Disconnect), but the host still holds its handle.
    FSQLCursor->SetError(u"The command's reader is not closed yet: its rows ended with the attachment");
    return kResultFailure;
}

TDBXResult16 TQelSQLCommand::prepare(const std::u16string& sql) {
    if (FSQLCursor->RefCount() > 0) return kResultFailure;
    if (const TDBXResult16 rc = CheckReaderClosed(); rc != 0) return rc;
    FKnownInputs.clear();
    FOutputsHeld = false;
    try {
        FSQLCursor->SetSQL(StatementText(sql));
    } catch (const std::exception& e) {
        return FSQLCursor->GetError(e);
    }
    if (!FSQLCursor->IsStoredProc()) {
        FRefusedValues.clear();
        MarkInputsUnset();
        return FSQLCursor->Prepare();
    }
    std::vector<std::unique_ptr<TParamDesc>> values;
    try {
        if (ib::TGDSCommand* command = FSQLCursor->GDSRecordSet().GetGDSCommand())
            command->CallingProcedure();
        values = TakeValuesForCall(CallName());
    } catch (const std::exception& e) {
        return FSQLCursor->GetError(e);
    }
    TDBXResult16 rc = FSQLCursor->Prepare();
    try {
        // A procedure called by its name has the inputs of its catalogue once prepared, with the values given.
        if (rc != 0) FSQLCursor->Command().Params().Clear();
        MarkInputsUnset();
        RestoreValues(values);
    } catch (const std::exception& e) {
        const TDBXResult16 restoreRc = FSQLCursor->GetError(e);
        if (rc == 0) rc = restoreRc;
    }
    return rc;
}

void TQelSQLCommand::GrowGivenAt(std::size_t size) { FGivenAt.resize(size, 0); }

bool TQelSQLCommand::GivenSinceLastExecute(int index) const noexcept {
    const auto i = static_cast<std::size_t>(index);
    return i < FGivenAt.size() && FGivenAt[i] == FExecutes + 1;
}

std::u16string TQelSQLCommand::CallName() const {
    ib::TGDSCommand* command = FSQLCursor->GDSRecordSet().GetGDSCommand();
    return command ? command->ProcedureName(FSQLCursor->SQL()) : FSQLCursor->SQL();
}

std::vector<std::unique_ptr<TParamDesc>> TQelSQLCommand::TakeValuesForCall(const std::u16string& name) {
    // The values an execute used are its call's: a call of another procedure is not made with them.
    const bool sameCall = FLastCall && *FLastCall == name;
    for (std::size_t i = 0; i < FRefusedValues.size(); ++i)
        if (!sameCall && !GivenSinceLastExecute(static_cast<int>(i))) FRefusedValues[i] = false;
    TParamDescs& params = FSQLCursor->Command().Params();
    std::vector<std::unique_ptr<TParamDesc>> values(static_cast<std::size_t>(params.Count()));
    for (int i = params.Count() - 1; i >= 0; --i) {
        std::unique_ptr<TParamDesc> p = params.Extract(i);
        const bool value = IsInput(*p) && p->GetIsBound();
        if (value && (sameCall || GivenSinceLastExecute(i)))
            values[static_cast<std::size_t>(i)] = std::move(p);
        else if (value)
            SetAside(static_cast<std::size_t>(i), std::move(p));
        else
            rtl::IgnoreExceptions([&] { FSQLCursor->FreeObject(*p); });
    }
    if (!sameCall) return values;
    // The last execute's call again, after a prepare of another name: its values where none was given since (a value
    // given and refused included).
    if (values.size() < FSetAside.size()) values.resize(FSetAside.size());
    for (std::size_t k = 0; k < FSetAside.size(); ++k)
        if (FSetAside[k] && !values[k] && !GivenSinceLastExecute(static_cast<int>(k)))
            values[k] = std::move(FSetAside[k]);
    DropSetAside();
    return values;
}

void TQelSQLCommand::SetAside(std::size_t index, std::unique_ptr<TParamDesc> value) {
    if (FSetAside.size() <= index) FSetAside.resize(index + 1);
    if (FSetAside[index]) rtl::IgnoreExceptions([&] { FSQLCursor->FreeObject(*FSetAside[index]); });
    FSetAside[index] = std::move(value);
}

void TQelSQLCommand::DropSetAside() noexcept {
    for (const auto& p : FSetAside)
        if (p) rtl::IgnoreExceptions([&] { FSQLCursor->FreeObject(*p); });
    FSetAside.clear();
}

void TQelSQLCommand::RestoreValues(std::vector<std::unique_ptr<TParamDesc>>& values) {
    TParamDescs& params = FSQLCursor->Command().Params();
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (!values[k]) continue;
        const int i = static_cast<int>(k);
        if (i < params.Count()) {
            // In the place of the catalogue's parameter, with its name.
            std::unique_ptr<TParamDesc> described = params.Extract(i);
            values[k]->SetName(described->GetName());
            rtl::IgnoreExceptions([&] { FSQLCursor->FreeObject(*described); });
            params.Insert(i, std::move(values[k]));
        } else {
            AddUnsetParameters(i);
            params.Add(std::move(values[k]));
        }
    }
    // A value refused stays refused: its parameter has none.
    for (std::size_t k = 0; k < FRefusedValues.size(); ++k)
        if (FRefusedValues[k]) {
            AddUnsetParameters(static_cast<std::int32_t>(k + 1));
            FUnboundParameters = true;
        }
}

TDBXResult16 TQelSQLCommand::EndActiveTransaction(bool commit) {
    try {
        auto* connection = static_cast<TQelSQLConnection*>(FSQLCursor->Connection());
        if (!connection) throw rtl::Exception(std::u16string(u"The command's connection is closed"));
        TQelSQLTransaction& t = connection->GetActiveTransaction();
        if (t.GetInTransaction()) {
            if (commit)
                t.Commit(true);
            else
                t.Rollback(true);
        }
        return 0;
    } catch (const std::exception& e) {
        return FSQLCursor->GetError(e);
    }
}

TDBXResult16 TQelSQLCommand::ExecuteStatement(TMemSQLCursor*& cursor) {
    cursor = nullptr;
    // The catalogue is read on the connection; any other refusal comes before it is made again.
    const bool catalogue = FSQLCursor->IsStoredProc() && NeedsProcedureInputs();
    if (!catalogue)
        if (const TDBXResult16 rc = CheckParametersBound(); rc != 0) return rc;
    try {
        TVxSQLConnection* connection = FSQLCursor->Connection();
        if (!connection) throw rtl::Exception(std::u16string(u"The command's connection is closed"));
        connection->ConnectAgain();
    } catch (const std::exception& e) {
        return FSQLCursor->GetError(e);
    }
    if (catalogue) {
        if (const TDBXResult16 rc = FSQLCursor->ReadProcedureInputs(); rc != 0) return rc;
        if (const TDBXResult16 rc = CheckParametersBound(); rc != 0) return rc;
    }
    try {
        // The values are this call's from now on.
        FLastCall = FSQLCursor->IsStoredProc() ? std::optional<std::u16string>(CallName()) : std::nullopt;
        ++FExecutes;
        if (!FSetAside.empty()) DropSetAside();
    } catch (const std::exception& e) {
        return FSQLCursor->GetError(e);
    }
    bool noRows = true;
    const TDBXResult16 rc = FSQLCursor->Execute(noRows);
    if (rc == 0 && !noRows) cursor = FSQLCursor.get();
    return rc;
}

TDBXResult16 TQelSQLCommand::execute(TMemSQLCursor*& cursor) {
    cursor = nullptr;
    // Refused without a change: the open reader and the rows affected stay as they are.
    if (const TDBXResult16 refused = CheckReaderClosed(); refused != 0) return refused;
    TDBXResult16 rc = 0;
    switch (FSQLCursor->TransactionStatement()) {
        case 1: rc = EndActiveTransaction(true); break;
        case 2: rc = EndActiveTransaction(false); break;
        default: rc = ExecuteStatement(cursor); break;
    }
    FRowsProcessed = -1;
    FRowsPending = rc == 0;
    FOutputsHeld = rc == 0;
    return rc;
}

TDBXResult16 TQelSQLCommand::setImmediateStatement(const std::u16string& sql) {
    if (FSQLCursor->RefCount() > 0) return kResultFailure;
    if (const TDBXResult16 refused = CheckReaderClosed(); refused != 0) return refused;
    FKnownInputs.clear();
    FOutputsHeld = false;
    try {
        FSQLCursor->SetSQL(StatementText(sql));
    } catch (const std::exception& e) {
        FRowsProcessed = -1;
        FRowsPending = false;
        return FSQLCursor->GetError(e);
    }
    // A procedure called by its name keeps the inputs given for it; a statement has its markers, without values.
    if (!FSQLCursor->IsStoredProc()) {
        FRefusedValues.clear();
        MarkInputsUnset();
        return 0;
    }
    try {
        if (ib::TGDSCommand* command = FSQLCursor->GDSRecordSet().GetGDSCommand())
            command->CallingProcedure();
        const std::u16string name = CallName();
        if (!FLastCall || *FLastCall != name || !FSetAside.empty()) {
            std::vector<std::unique_ptr<TParamDesc>> values = TakeValuesForCall(name);
            RestoreValues(values);
        }
    } catch (const std::exception& e) {
        return FSQLCursor->GetError(e);
    }
    return 0;
}

TDBXResult16 TQelSQLCommand::getRowsAffected(std::int32_t& rows) {
    if (FRowsPending) {
        FRowsPending = false;
        try {
            rtl::Variant count;
            FSQLCursor->Command().GetProp(prRowsAffected, count);
            FRowsProcessed = count.isEmptyOrNull() ? 0 : count.toInt32();
        } catch (const std::exception& e) {
            return FSQLCursor->GetError(e);
        }
    }
    rows = FRowsProcessed;
    return 0;
}

}  // namespace dbx
