/*
 * Refuses a speed outside the list, with a sentence that names those offered.
 */
#include "SerialLine.h"

#include "LineSpeeds.h"

SerialError CheckLineSpeed(unsigned baud) {
    if (IsLineSpeed(baud))
        return {};
    return {SerialErrorKind::BadSpeed, 0,
            std::to_string(baud) + " baud is not offered; use " + LineSpeedsText()};
}
