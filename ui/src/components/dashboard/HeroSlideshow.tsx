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
 * The cross-fade (index.css, hero-fade-in and hero-fade-out) keeps the one-second ease-in-out
 * curve, sampled ten times a second: a transition ran on every frame the machine could draw,
 * and under software rendering each frame of the box costs tens of milliseconds, so one fade
 * took every core for its second.
 *
 * Only the layers that can be seen carry their photograph: the current one, the one before
 * it (still fading out) and the next one (decoded ahead of its fade). A full-HD photograph
 * costs about 8 MB once decoded; the others stay undecoded.
 */
export function HeroSlideshow({ images }: { images: readonly string[] }) {
  // `previous` is the photograph fading out, null before the first change.
  const [{ index, previous }, setSlides] = useState<{ index: number; previous: number | null }>({
    index: 0,
    previous: null,
  });
  const paused = useMotionPaused();
  const count = images.length;

  useEffect(() => {
    if (count === 0 || paused) return;
    const timer = setInterval(
      () => setSlides(({ index: i }) => ({ index: (i + 1) % count, previous: i })),
      SLIDE_INTERVAL_MS,
    );
    return () => clearInterval(timer);
  }, [count, paused]);

  if (count === 0)
    return (
      <div data-testid="hero-empty" className="absolute inset-0 rounded-[inherit] bg-zinc-800" />
    );
  const near = (i: number) =>
    i === index || i === (index + 1) % count || i === (index + count - 1) % count;
  const fading = previous !== null && previous !== index;
  const layer = (i: number) => {
    if (i === index) return fading ? 'opacity-100 hero-fade-in' : 'opacity-100';
    return fading && i === previous ? 'opacity-0 hero-fade-out' : 'opacity-0';
  };
  return (
    <>
      {images.map((image, i) => (
        <div
          key={image}
          data-testid="hero-slide"
          aria-hidden="true"
          className={`absolute inset-0 rounded-[inherit] bg-cover bg-center ${layer(i)}`}
          style={near(i) ? { backgroundImage: `url(${image})` } : undefined}
        />
      ))}
    </>
  );
}
