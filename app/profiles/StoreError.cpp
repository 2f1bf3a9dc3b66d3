/*
 * Turns caught exceptions into error values, then judges by domain and code whether the store's
 * file is damaged.
 */
#include "app/profiles/StoreError.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace kestovar {

// The two specific handlers must come before std::exception, their common base, or the domain and
// code would be lost. A null pointer gives "Unknown error" with code 0, which does not count as
// damage.
StoreError StoreError::from(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
        return StoreError{storeErrorDomain, 0, "Unknown error"};
    } catch (const StoreException& e) {
        return e.error();
    } catch (const SQLite::Exception& e) {
        return StoreError{sqliteErrorDomain, e.getErrorCode(), e.what()};
    } catch (const std::exception& e) {
        return StoreError{storeErrorDomain, 0, e.what()};
    } catch (...) {
        return StoreError{storeErrorDomain, 0, "Unknown error"};
    }
}

bool isStoreDamage(const StoreError& error) {
    if (error.domain == migrationErrorDomain) return true;  // a version no migration leads from
    if (error.domain == storeErrorDomain) return error.code == static_cast<int>(StoreErrorCode::incompatibleVersion);
    if (error.domain != sqliteErrorDomain) return false;
    // The low byte is SQLite's primary code: SQLITE_BUSY_SNAPSHOT, 517, becomes 5, SQLITE_BUSY.
    switch (error.code & 0xff) {
        case SQLITE_OK:  // not an error SQLite named
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_NOMEM:
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_INTERRUPT:
        case SQLITE_NOLFS: return false;
        default: return true;  // SQLITE_CORRUPT, SQLITE_NOTADB, a schema that is not what it should be
    }
}

}  // namespace kestovar
