#pragma once
// How a nested value's failure leaves a keyed or unkeyed container: an
// EncodingError, a programming error or a failed allocation passes on
// unchanged; any other failure becomes invalidValue at the entry's path.
#include <exception>
#include <new>
#include <typeinfo>

#include "messaging/coder/CodingUsageError.h"
#include "platform/coding/Coding.h"

namespace kestovar {

// Runs `encode` and returns what it returns; `path()` gives the entry's coding path.
template <class Encode, class PathFn>
auto encodeNestedValue(const std::type_info& type, PathFn&& path, Encode&& encode) -> decltype(encode()) {
    try {
        return encode();
    } catch (const EncodingError&) {
        throw;
    } catch (const CodingUsageError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw EncodingError::invalidValue(codingTypeName(type), {path(), e.what()});
    } catch (...) {
        throw EncodingError::invalidValue(codingTypeName(type), {path(), "unknown error"});
    }
}

}  // namespace kestovar
