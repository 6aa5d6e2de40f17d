#pragma once
// Symbols of the framework that a package loaded at run time must share with its host.
//
// The registries live once per process: a host that links this library with its symbols exported
// (-rdynamic) serves every package it loads, because the package's references bind to the host's
// definitions first. A package used without such a host falls back to its own copy.

#define FRAMEWORK_API __attribute__((visibility("default")))
