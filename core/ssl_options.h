#pragma once
// SSL settings that every connection carries. Only the property interface and the copy between
// connections read them.

#include <string>

namespace core {

class TSSLOptions {
public:
    bool FEnabled = false;
    std::u16string FCA;
    std::u16string FCert;
    std::u16string FKey;
    std::u16string FCipher;
    bool FIgnoreServerCertificateValidity = false;
    bool FIgnoreServerCertificateConstraints = false;
    bool FTrustServerCertificate = false;
    std::u16string FIdentityDNSName;  // no property id reaches it; copied with the rest

    // Copies every setting into dest.
    void AssignTo(TSSLOptions& dest) const;
    void Assign(const TSSLOptions& source) { source.AssignTo(*this); }
};

}  // namespace core
