#include "app/profiles/StoreError.h"

#include <SQLiteCpp/Exception.h>

namespace kestovar {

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

}  // namespace kestovar
