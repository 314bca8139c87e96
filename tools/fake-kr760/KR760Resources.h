#pragma once

// The REST resources of a simulated KR760, without sockets: one JSON value per resource, the checks a change (POST)
// must pass, and how an accepted change alters what a GET reads back. It refuses as a JSON REST API refuses: a
// change without "Content-Type: application/json" (415), a body that is not JSON, of another kind, missing a member
// of the request body or holding a code the receiver never reports (400), a read-only resource (405, left to the
// router: such a resource has no change route). What each resource takes is in tools/fake-kr760/README.md.
//
// Usage:
//   KR760Resources resources(KR760Scenario::defaults().resources);
//   ChangeOutcome outcome = resources.change("/api/gnss/elevation", "application/json", "15");
//   // outcome.status == 200, outcome.member == "ElevationMask", *resources.find("/api/gnss/elevation") == 15
// Paths are the receiver's own spelling; callers that take any letter case look the row up with findRow.
// Not thread-safe: the caller serialises every call.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/JSON.h"

namespace Halvorn::TestPeers {

struct ChangeOutcome {
    int status = 200;
    std::string reason = "OK";
    std::string text;    // why a change was refused; empty when accepted
    std::string member;  // the notification member naming the changed resource; empty: none
};

class KR760Resources {
public:
    struct Edit;
    using Writer = void (*)(Edit&);

    struct Row {
        std::string_view path;
        std::string_view member;  // of the "Notification" that announces a change; empty: none
        bool readable = true;     // false: a change-only resource (no GET)
        Writer writer = nullptr;  // null: read-only
    };

    // Every resource of the receiver, readable ones first in the order the engine reads them.
    static std::span<const Row> rows();
    // The row of a path compared without regard to case; null when the receiver has no such resource.
    static const Row* findRow(std::string_view path);

    // std::invalid_argument when a readable resource has no value or a value names no readable resource.
    explicit KR760Resources(Halvorn::String::JSON values);

    // The value a GET of the (exactly spelt) path reads; null when there is none.
    const Halvorn::String::JSON* find(std::string_view path) const;
    // As the receiver changing a value by itself.
    void set(std::string_view path, Halvorn::String::JSON value);
    const Halvorn::String::JSON& values() const { return store; }

    // One POST of a row's path: checks the media type and the body, and applies it when accepted.
    ChangeOutcome change(std::string_view path, const std::optional<std::string>& contentType, std::string_view body);
    // The media type check alone, for changes that take no body: a 415 outcome, or none.
    static std::optional<ChangeOutcome> refuseMediaType(const std::optional<std::string>& contentType);

private:
    Halvorn::String::JSON store;
};

}  // namespace Halvorn::TestPeers
