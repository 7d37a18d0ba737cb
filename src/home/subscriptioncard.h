#pragma once

#include "api/models/apiresponse.h"

#include <QString>

#include <optional>

namespace platform {
class KeyValueStore;
}

// The subscription facts the home screen's top card reads, and the card's remembered collapse
// state ("sub_card_" keys). Pure apart from the store; main thread.
namespace home::subcard {

// What the facts are computed from: the home screen's last loaded configuration, the one the
// client holds (the offer and the fallback of a few facts come from it) and the store.
struct Inputs {
    const std::optional<api::APIResponse> &loaded;
    const std::optional<api::APIResponse> &current;
    const platform::KeyValueStore &store;
};

bool isActive(const Inputs &in);
bool isExpired(const Inputs &in);
std::optional<qint64> expireTs(const Inputs &in);
// "Подписка до 14 января 2027" with an expiry, else "Подписка активна".
QString statusLine(std::optional<qint64> expireTs);
std::optional<api::HomeOfferConfig> homeOffer(const Inputs &in);
// Whether the offer card takes the top card's place; `loadFailed` is the last load's outcome.
bool shouldShowOffer(const Inputs &in, bool loadFailed);

// The collapsed state to show after an evaluation; may record the first sight and the one
// automatic collapse.
bool autoCollapse(bool isActive, const std::optional<api::MainConfig> &main, platform::KeyValueStore &store,
                  double nowSecs);
// After a load (or when the tab appears): remembers the subscription facts the answer carried and
// returns the collapsed state to show.
bool updateState(const Inputs &in, platform::KeyValueStore &store, double nowSecs);
// The user opened or closed the card: remembered, and from then on only their choice counts.
// False when `collapsed` is what is shown already (nothing is written then).
bool setCollapsedByUser(bool collapsed, bool shown, platform::KeyValueStore &store);

} // namespace home::subcard
