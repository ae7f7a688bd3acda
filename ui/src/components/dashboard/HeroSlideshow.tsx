import { useEffect, useState } from 'react';
import { useMotionPaused } from '../../lib/motion';

export const SLIDE_INTERVAL_MS = 10_000;

/**
 * The background photographs of the hero box, stacked and cross-faded: the current one
 * opaque, the others transparent. Starts at the first photograph on every mount; with no
 * photographs a plain grey fills the box and no timer runs. While the motion of the page
 * rests (the window not in front, a dialog over the page) the photograph stays and the timer
 * waits; it counts its 10 s again from the moment the motion comes back.
 *
 * Only the layers that can be seen carry their photograph: the current one, the one before
 * it (still fading out) and the next one (decoded ahead of its fade). A full-HD photograph
 * costs about 8 MB once decoded; the others stay undecoded.
 */
export function HeroSlideshow({ images }: { images: readonly string[] }) {
  const [index, setIndex] = useState(0);
  const paused = useMotionPaused();
  const count = images.length;

  useEffect(() => {
    if (count === 0 || paused) return;
    const timer = setInterval(() => setIndex((i) => (i + 1) % count), SLIDE_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [count, paused]);

  if (count === 0) return <div data-testid="hero-empty" className="absolute inset-0 bg-zinc-800" />;
  const near = (i: number) =>
    i === index || i === (index + 1) % count || i === (index + count - 1) % count;
  return (
    <>
      {images.map((image, i) => (
        <div
          key={image}
          data-testid="hero-slide"
          aria-hidden="true"
          className={`absolute inset-0 bg-cover bg-center transition-opacity duration-1000 ease-in-out ${
            i === index ? 'opacity-100' : 'opacity-0'
          }`}
          style={near(i) ? { backgroundImage: `url(${image})` } : undefined}
        />
      ))}
    </>
  );
}
