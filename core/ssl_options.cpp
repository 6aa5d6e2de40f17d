/*
 * Copies one connection's SSL settings onto another's, field by field. Assign in the header goes
 * through AssignTo, and copying onto itself is skipped.
 */
#include "core/ssl_options.h"

namespace core {

void TSSLOptions::AssignTo(TSSLOptions& dest) const {
    if (&dest == this) return;
    dest.FEnabled = FEnabled;
    dest.FCA = FCA;
    dest.FCert = FCert;
    dest.FKey = FKey;
    dest.FCipher = FCipher;
    dest.FIgnoreServerCertificateValidity = FIgnoreServerCertificateValidity;
    dest.FIgnoreServerCertificateConstraints = FIgnoreServerCertificateConstraints;
    dest.FTrustServerCertificate = FTrustServerCertificate;
    dest.FIdentityDNSName = FIdentityDNSName;
}

}  // namespace core
