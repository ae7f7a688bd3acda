import { useEffect, useRef, type HTMLAttributes, type ReactNode, type RefObject } from 'react';
import { useOverlayScrollbars } from 'overlayscrollbars-react';
import type { PartialOptions } from 'overlayscrollbars';

const OPTIONS: PartialOptions = {
  overflow: { x: 'hidden', y: 'scroll' },
  scrollbars: {
    theme: 'os-theme-zellwyn',
    autoHide: 'leave',
    autoHideDelay: 400,
    clickScroll: true,
  },
};

interface ScrollAreaProps extends Omit<HTMLAttributes<HTMLDivElement>, 'children'> {
  children?: ReactNode;
  className?: string;
  /** Receives the element that scrolls, for lists that render only the rows in view. */
  viewportRef?: RefObject<HTMLDivElement | null>;
}

/** A vertically scrolling box with the launcher's thin overlay scrollbar. */
export function ScrollArea({ children, className = '', viewportRef, ...rest }: ScrollAreaProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const ownViewport = useRef<HTMLDivElement>(null);
  const viewport = viewportRef ?? ownViewport;
  const [initialize, instance] = useOverlayScrollbars({ options: OPTIONS });

  // No refresh after each render: the library follows the content itself (a mutation
  // observer on the content, a size observer on the box, image loads). Measuring it again
  // after every render would lay out the whole content each time.
  useEffect(() => {
    if (!hostRef.current || !viewport.current) return;
    initialize({
      target: hostRef.current,
      elements: { viewport: viewport.current, content: viewport.current },
    });
    return () => instance()?.destroy();
  }, [initialize, instance, viewport]);

  return (
    <div
      data-overlayscrollbars-initialize=""
      ref={hostRef}
      className={`relative overflow-hidden ${className}`.trim()}
      {...rest}
    >
      <div data-overlayscrollbars-contents="" ref={viewport}>
        {children}
      </div>
    </div>
  );
}
