#pragma once
// The application's tree groups hosts by the bundled table and keeps the
// user's hidden domains, encrypted, across starts: the model it makes gets
// this repository. Call once at start, before the model is made.
namespace kestovar {

void installApplicationDomainRepository();

}  // namespace kestovar
