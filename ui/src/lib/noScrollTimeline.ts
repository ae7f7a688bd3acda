// Loaded before everything else (main.tsx). While a scroll-driven animation exists, WebKit
// draws the window again on every frame, scrolled or not: the four of the scroll areas'
// handles cost more than a core at rest (measured under software rendering). The scrollbar
// library drives its handles with such animations when the engine offers ScrollTimeline and
// from scroll events otherwise, and it looks for the constructor once, when it loads; so
// the page hides it. Nothing else of the page uses it.
const scope = window as { ScrollTimeline?: unknown };
if (scope.ScrollTimeline !== undefined) scope.ScrollTimeline = undefined;

export {};
