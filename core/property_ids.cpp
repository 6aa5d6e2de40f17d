/*
 * Raises rtl::EAssertionFailed naming an unknown property id and the access unit.
 */
#include "core/property_ids.h"

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace core {

void UnknownPropAssert(int prop) {
    throw rtl::EAssertionFailed(rtl::IntToStr(prop) + u" (VxAccess)");
}

}  // namespace core
