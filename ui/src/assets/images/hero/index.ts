import hero1 from './1.jpg';
import hero2 from './2.jpg';
import hero3 from './3.jpg';
import hero4 from './4.jpg';
import hero5 from './5.jpg';
import hero6 from './6.jpg';
import hero7 from './7.jpg';
import hero8 from './8.jpg';
import hero9 from './9.jpg';
import hero10 from './10.jpg';
import hero11 from './11.jpg';

/** The background photographs, in slideshow order: their file names sorted as text, so 10 and 11 follow 1. */
export const heroImages: readonly string[] = [
  hero1,
  hero10,
  hero11,
  hero2,
  hero3,
  hero4,
  hero5,
  hero6,
  hero7,
  hero8,
  hero9,
];
