// The update prompt's two places in the console frame: the banner in the
// navigation column, above the status card, and the version pill in the
// page's bottom-right corner. Both stay empty until the prompt reads an
// update state.

/** The navigation column's update banner. */
export function UpdateBanner() {
  return null;
}

/** The version pill; the frame holds it fixed in the corner, over everything. */
export function VersionPill() {
  return null;
}
