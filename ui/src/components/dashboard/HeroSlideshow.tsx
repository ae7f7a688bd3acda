import { useEffect, useState } from 'react';

export const SLIDE_INTERVAL_MS = 10_000;

/**
 * The background photographs of the hero box, stacked and cross-faded: the current one
 * opaque, the others transparent. Starts at the first photograph on every mount; with no
 * photographs a plain grey fills the box and no timer runs.
 */
export function HeroSlideshow({ images }: { images: readonly string[] }) {
  const [index, setIndex] = useState(0);
  const count = images.length;

  useEffect(() => {
    if (count === 0) return;
    const timer = setInterval(() => setIndex((i) => (i + 1) % count), SLIDE_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [count]);

  if (count === 0) return <div data-testid="hero-empty" className="absolute inset-0 bg-zinc-800" />;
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
          style={{ backgroundImage: `url(${image})` }}
        />
      ))}
    </>
  );
}
