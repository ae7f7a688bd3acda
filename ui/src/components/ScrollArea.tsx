import { useEffect, useRef, type HTMLAttributes, type ReactNode } from 'react';
import {
  OverlayScrollbarsComponent,
  type OverlayScrollbarsComponentRef,
} from 'overlayscrollbars-react';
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
}

/** A vertically scrolling box with the launcher's thin overlay scrollbar. */
export function ScrollArea({ children, className = '', ...rest }: ScrollAreaProps) {
  const ref = useRef<OverlayScrollbarsComponentRef<'div'>>(null);

  // The content may change size without a resize the observers see (images, fonts).
  useEffect(() => {
    ref.current?.osInstance()?.update();
  });

  return (
    <OverlayScrollbarsComponent
      ref={ref}
      element="div"
      options={OPTIONS}
      className={`relative overflow-hidden ${className}`.trim()}
      {...rest}
    >
      {children}
    </OverlayScrollbarsComponent>
  );
}
