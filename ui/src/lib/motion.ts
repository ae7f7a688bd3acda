// Whether what moves only for the eye may move now. It may not while the window is not in
// front of the player (the shell marks <html> with data-window-inactive while the window
// lacks the focus or is hidden) or while a dialog's blurred backdrop lies over the page,
// which would otherwise be blurred again for every frame of what moves beneath it. The
// infinite CSS animations stop through the style sheet (index.css); timers that drive a
// motion, such as the Dashboard's slideshow, ask useMotionPaused.
import { useEffect, useSyncExternalStore } from 'react';

export const WINDOW_INACTIVE_ATTRIBUTE = 'data-window-inactive';
export const BACKDROP_OPEN_ATTRIBUTE = 'data-backdrop-open';

let openBackdrops = 0;

function subscribe(onChange: () => void): () => void {
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, {
    attributes: true,
    attributeFilter: [WINDOW_INACTIVE_ATTRIBUTE, BACKDROP_OPEN_ATTRIBUTE],
  });
  return () => observer.disconnect();
}

export function motionPaused(): boolean {
  const root = document.documentElement;
  return root.hasAttribute(WINDOW_INACTIVE_ATTRIBUTE) || root.hasAttribute(BACKDROP_OPEN_ATTRIBUTE);
}

/** True while the motion of the page should rest; follows the shell's and the dialogs' marks. */
export function useMotionPaused(): boolean {
  return useSyncExternalStore(subscribe, motionPaused, () => false);
}

/** Marks the page as lying beneath a blurred backdrop for as long as the caller is mounted. */
export function useBlurredBackdrop(): void {
  useEffect(() => {
    openBackdrops++;
    document.documentElement.setAttribute(BACKDROP_OPEN_ATTRIBUTE, '');
    return () => {
      openBackdrops--;
      if (openBackdrops === 0) document.documentElement.removeAttribute(BACKDROP_OPEN_ATTRIBUTE);
    };
  }, []);
}
