#include "dtm/dtm_interval.h"

#include <cstring>

void dtm_interval_ym_clear(dtm_interval_ym_t* iv) {
    if (iv != nullptr) memset(iv, 0, sizeof *iv);
}

void dtm_interval_dt_clear(dtm_interval_dt_t* iv) {
    if (iv != nullptr) memset(iv, 0, sizeof *iv);
}

u32 dtm_interval_leading_kind(u32 kind) {
    switch (kind) {
        case DTM_IV_YEAR:
        case DTM_IV_YEAR_TO_MONTH:
            return DTM_IV_YEAR;
        case DTM_IV_MONTH:
            return DTM_IV_MONTH;
        case DTM_IV_DAY:
        case DTM_IV_DAY_TO_HOUR:
        case DTM_IV_DAY_TO_MINUTE:
        case DTM_IV_DAY_TO_SECOND:
            return DTM_IV_DAY;
        case DTM_IV_HOUR:
        case DTM_IV_HOUR_TO_MINUTE:
        case DTM_IV_HOUR_TO_SECOND:
            return DTM_IV_HOUR;
        case DTM_IV_MINUTE:
        case DTM_IV_MINUTE_TO_SECOND:
            return DTM_IV_MINUTE;
        case DTM_IV_SECOND:
            return DTM_IV_SECOND;
        default:
            return DTM_IV_NONE;
    }
}
