#pragma once

// How short the account's space runs, as the client warns of it (2.5's
// "nearing", "critical" and "exceeded"; both series' "zero space" lines are
// Exceeded). On its own, for the surfaces that only follow the level.
namespace drive_quota {

enum class Level { None, Nearing, Critical, Exceeded };

}  // namespace drive_quota
