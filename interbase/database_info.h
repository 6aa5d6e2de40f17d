#pragma once
// Information items of an attached database, decoded from the client's reply clusters.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ib {

class TGDSConnection;

class TGDSDatabaseInfo {
public:
    using TStrings = std::vector<std::u16string>;

    explicit TGDSDatabaseInfo(TGDSConnection* connection) : FGDSConnection(connection) {}

    std::u16string GetDBFileName();
    std::u16string GetDBSiteName();
    bool GetIsRemoteConnect();
    int GetDBImplementationNo();
    int GetDBImplementationClass();
    // The first text of a counted list (server version items); empty when the server does not know the item.
    std::u16string GetVersion(std::uint8_t item);
    std::u16string GetStringDatabaseInfo(std::uint8_t item);
    std::int32_t GetIntDatabaseInfo(std::uint8_t item);
    bool GetBooleanDatabaseInfo(std::uint8_t item);

    // Each request refills its own list; the returned reference stays owned by this object.
    const TStrings& GetUserNames();
    const TStrings& GetActiveTransactions();
    const TStrings& GetReadSeqCount() { return GetOperationCounts(23, FReadSeqCount); }
    const TStrings& GetReadIdxCount() { return GetOperationCounts(24, FReadIdxCount); }
    const TStrings& GetInsertCount() { return GetOperationCounts(25, FInsertCount); }
    const TStrings& GetUpdateCount() { return GetOperationCounts(26, FUpdateCount); }
    const TStrings& GetDeleteCount() { return GetOperationCounts(27, FDeleteCount); }
    const TStrings& GetBackoutCount() { return GetOperationCounts(28, FBackoutCount); }
    const TStrings& GetPurgeCount() { return GetOperationCounts(29, FPurgeCount); }
    const TStrings& GetExpungeCount() { return GetOperationCounts(30, FExpungeCount); }
    const TStrings& GetOperationCounts(std::uint8_t item, TStrings& list);

    // Decoders of a reply buffer, shared with the requests above.
    static std::int32_t DecodeInt(std::uint8_t item, const std::vector<char>& reply);
    static std::u16string DecodeVersion(std::uint8_t item, const std::vector<char>& reply);

private:
    void CheckConnection() const;
    // Sends a one-item request; the reply buffer has the given size.
    std::vector<char> Request(std::uint8_t item, std::size_t replySize);

    TGDSConnection* FGDSConnection;
    TStrings FUserNames;
    TStrings FBackoutCount;
    TStrings FDeleteCount;
    TStrings FExpungeCount;
    TStrings FInsertCount;
    TStrings FPurgeCount;
    TStrings FReadIdxCount;
    TStrings FReadSeqCount;
    TStrings FUpdateCount;
    TStrings FActiveTransactions;
};

}  // namespace ib
