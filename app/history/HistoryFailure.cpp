/*
 * Rethrows a captured exception to sort it by type and builds the HistoryFailure that callers pass
 * on as a value.
 */
#include <SQLiteCpp/Exception.h>

#include "app/history/HistoryResult.h"

namespace kestovar {

HistoryFailure HistoryFailure::from(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
        return HistoryFailure{"Unknown error", std::nullopt, 0};
    } catch (const HistoryException& e) {
        return HistoryFailure::of(e.error());
    } catch (const SQLite::Exception& e) {
        // Must stand before std::exception, its base class; otherwise the SQLite error code would
        // be lost and become 0.
        return HistoryFailure{e.what(), std::nullopt, e.getErrorCode()};
    } catch (const std::exception& e) {
        return HistoryFailure{e.what(), std::nullopt, 0};
    } catch (...) {
        return HistoryFailure{"Unknown error", std::nullopt, 0};
    }
}

}  // namespace kestovar
