// Draws the launcher's own artwork: eleven landscape backgrounds (1920x1080 JPEG) and
// the community logo (256x256 PNG). Run once by hand (`node scripts/generate-images.mjs`);
// the files it writes are committed, so the build never runs it.
import { writeFileSync, mkdirSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import jpeg from 'jpeg-js';

const here = dirname(fileURLToPath(import.meta.url));
const imagesDir = join(here, '..', 'src', 'assets', 'images');
const heroDir = join(imagesDir, 'hero');

// ---- small helpers ----

function rng(seed) {
  // mulberry32: tiny, seeded, good enough for scenery
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const hex = (h) => [
  parseInt(h.slice(1, 3), 16),
  parseInt(h.slice(3, 5), 16),
  parseInt(h.slice(5, 7), 16),
];
const mix = (a, b, t) => [
  a[0] + (b[0] - a[0]) * t,
  a[1] + (b[1] - a[1]) * t,
  a[2] + (b[2] - a[2]) * t,
];
const clamp01 = (x) => (x < 0 ? 0 : x > 1 ? 1 : x);
const smooth = (t) => t * t * (3 - 2 * t);

function gradient(stops, t) {
  t = clamp01(t);
  for (let i = 1; i < stops.length; i++) {
    const [p1, c1] = stops[i];
    const [p0, c0] = stops[i - 1];
    if (t <= p1) return mix(c0, c1, smooth((t - p0) / (p1 - p0 || 1)));
  }
  return stops[stops.length - 1][1];
}

// 1-D value noise with octaves, for ridge lines.
function ridgeNoise(random, octaves) {
  const tables = octaves.map(() => Array.from({ length: 512 }, () => random()));
  return (x) => {
    let sum = 0;
    let norm = 0;
    octaves.forEach(([freq, amp], k) => {
      const v = x * freq;
      const i = Math.floor(v);
      const f = smooth(v - i);
      const t = tables[k];
      sum += amp * (t[i & 511] + (t[(i + 1) & 511] - t[i & 511]) * f);
      norm += amp;
    });
    return sum / norm;
  };
}

// ---- landscapes ----

const W = 1920;
const H = 1080;

const scenes = [
  {
    name: 'dawn over the ridge',
    sky: ['#1d2b53', '#7e4e7b', '#f3a46b', '#ffd8a0'],
    sun: [0.68, 0.55, 40, '#fff1c9'],
    hills: ['#6d4d6e', '#4a3556', '#2d2140', '#160f24'],
    horizon: 0.62,
  },
  {
    name: 'alpine noon',
    sky: ['#2f6fb5', '#5f9fd8', '#a9d2ef', '#e2f1fa'],
    sun: [0.2, 0.18, 30, '#ffffff'],
    hills: ['#9db6c9', '#6e8ea3', '#3f5e55', '#22382c'],
    horizon: 0.58,
    snow: true,
  },
  {
    name: 'red dusk',
    sky: ['#160d2a', '#5b1f3f', '#c8443a', '#f59d4a'],
    sun: [0.45, 0.66, 60, '#ffcf7a'],
    hills: ['#5a2a3a', '#3b1a2c', '#23101e', '#0f0710'],
    horizon: 0.66,
  },
  {
    name: 'night and stars',
    sky: ['#02030a', '#0a1230', '#1b2b55', '#34427a'],
    stars: 420,
    moon: [0.78, 0.2, 34, '#e8ecff'],
    hills: ['#1f2950', '#161d3b', '#0e1329', '#070a17'],
    horizon: 0.7,
  },
  {
    name: 'misty forest valley',
    sky: ['#5d7566', '#8fa396', '#c7d2c6', '#e6ebe2'],
    hills: ['#9aac9c', '#6d8572', '#44604a', '#223826'],
    horizon: 0.55,
    fog: '#dfe6dc',
  },
  {
    name: 'desert plateau',
    sky: ['#3d6fa8', '#7fb0d6', '#e8d2a8', '#f7e2bb'],
    sun: [0.82, 0.3, 36, '#fffbe8'],
    hills: ['#d7a36a', '#bf7a45', '#9a5630', '#5e311b'],
    horizon: 0.6,
    flat: true,
  },
  {
    name: 'coast at golden hour',
    sky: ['#274a7a', '#6e7fa6', '#e6a872', '#ffd29a'],
    sun: [0.3, 0.6, 44, '#fff0c0'],
    hills: ['#5d5a78', '#3b3a56'],
    horizon: 0.6,
    water: '#1f3350',
  },
  {
    name: 'winter morning',
    sky: ['#7a95b8', '#a9bed6', '#d9e3ee', '#f1f4f8'],
    sun: [0.58, 0.35, 28, '#ffffff'],
    hills: ['#c4d0de', '#9fb0c4', '#7b8ea6', '#56677f'],
    horizon: 0.6,
    snow: true,
    fog: '#eef2f6',
  },
  {
    name: 'violet twilight lake',
    sky: ['#140f33', '#3b2a6b', '#8b5aa0', '#e09ab0'],
    moon: [0.25, 0.28, 22, '#fff4f0'],
    stars: 120,
    hills: ['#4e3a72', '#2f2450'],
    horizon: 0.58,
    water: '#1a1538',
  },
  {
    name: 'green highlands',
    sky: ['#3c78b0', '#78aedb', '#c3def0', '#eef7fb'],
    sun: [0.12, 0.12, 26, '#ffffff'],
    hills: ['#88a98b', '#5f8b5f', '#3f6e3c', '#234522'],
    horizon: 0.52,
  },
  {
    name: 'ember sky',
    sky: ['#1a0b08', '#4d1a10', '#a33a15', '#f0872a'],
    sun: [0.55, 0.7, 70, '#ffd27a'],
    hills: ['#4a2218', '#2d130d', '#180906', '#080302'],
    horizon: 0.7,
    fog: '#c4552a',
  },
];

function drawScene(scene, seed) {
  const random = rng(seed);
  const img = new Float32Array(W * H * 3);
  const skyStops = scene.sky.map((c, i) => [i / (scene.sky.length - 1), hex(c)]);
  const horizonY = scene.horizon * H;
  const waterTop = scene.water ? horizonY + 30 : H + 1;

  // sky
  for (let y = 0; y < H; y++) {
    const base = gradient(skyStops, y / horizonY);
    for (let x = 0; x < W; x++) {
      const o = (y * W + x) * 3;
      img[o] = base[0];
      img[o + 1] = base[1];
      img[o + 2] = base[2];
    }
  }

  // sun or moon: a disc with a wide glow
  for (const body of [scene.sun, scene.moon]) {
    if (!body) continue;
    const [fx, fy, r, colour] = body;
    const c = hex(colour);
    const cx = fx * W;
    const cy = fy * H;
    const glow = r * 9;
    for (let y = Math.max(0, Math.floor(cy - glow)); y < Math.min(H, cy + glow); y++) {
      for (let x = Math.max(0, Math.floor(cx - glow)); x < Math.min(W, cx + glow); x++) {
        const d = Math.hypot(x - cx, y - cy);
        const o = (y * W + x) * 3;
        const halo = Math.pow(clamp01(1 - d / glow), 2.2) * 0.55;
        const disc = clamp01(r - d + 0.5);
        const t = Math.max(halo, disc);
        img[o] += (c[0] - img[o]) * t;
        img[o + 1] += (c[1] - img[o + 1]) * t;
        img[o + 2] += (c[2] - img[o + 2]) * t;
      }
    }
  }

  // stars, fainter towards the horizon
  for (let s = 0; s < (scene.stars ?? 0); s++) {
    const x = Math.floor(random() * W);
    const y = Math.floor(random() * horizonY * 0.9);
    const bright = (0.35 + random() * 0.65) * (1 - y / horizonY);
    const size = random() < 0.08 ? 2 : 1;
    for (let dy = 0; dy < size; dy++)
      for (let dx = 0; dx < size; dx++) {
        const o = ((y + dy) * W + x + dx) * 3;
        for (let k = 0; k < 3; k++) img[o + k] += (255 - img[o + k]) * bright;
      }
  }

  // mountain layers, far to near: each fades towards the haze colour of the horizon
  const haze = scene.fog ? hex(scene.fog) : gradient(skyStops, 0.97);
  const layers = scene.hills.map(hex);
  const count = layers.length;
  layers.forEach((colour, k) => {
    const depth = count === 1 ? 1 : k / (count - 1); // 0 far, 1 near
    const noise = ridgeNoise(
      random,
      scene.flat
        ? [
            [1 / 500, 1],
            [1 / 120, 0.1],
            [1 / 40, 0.02],
          ]
        : [
            [1 / 700, 1],
            [1 / 260, 0.45],
            [1 / 90, 0.18],
            [1 / 28, 0.05],
          ],
    );
    const amplitude = (scene.flat ? 260 : 620) * (1 - depth * 0.4);
    const baseLine =
      horizonY - (scene.flat ? 40 : 120) + depth * (H - horizonY) * (scene.water ? 0.05 : 0.75);
    const shift = random() * 4000;
    const bottom = scene.water ? waterTop : H;
    for (let x = 0; x < W; x++) {
      let n = noise(x + shift);
      if (scene.flat) n = 0.2 + 0.4 * smooth(clamp01((n - 0.46) / 0.08)) + (n - 0.5) * 0.15; // mesas: steep sides, flat tops
      const ridge = baseLine - (n - 0.3) * amplitude;
      for (let y = Math.max(0, Math.floor(ridge)); y < bottom; y++) {
        const coverage = clamp01(y + 1 - ridge);
        const below = (y - ridge) / 300;
        let c = mix(colour, haze, (1 - depth) * 0.35);
        if (scene.snow && depth < 0.7 && below < 0.18)
          c = mix(c, [245, 248, 252], clamp01(1 - below / 0.18) * 0.8 * (1 - depth));
        if (scene.fog) c = mix(c, haze, clamp01(below * 0.9) * (1 - depth * 0.6) * 0.55);
        const o = (y * W + x) * 3;
        img[o] += (c[0] - img[o]) * coverage;
        img[o + 1] += (c[1] - img[o + 1]) * coverage;
        img[o + 2] += (c[2] - img[o + 2]) * coverage;
      }
    }
  });

  // water: a dimmed, rippled mirror of the picture above its line
  if (scene.water) {
    const tint = hex(scene.water);
    for (let y = Math.floor(waterTop); y < H; y++) {
      const depth = (y - waterTop) / (H - waterTop);
      const ripple = Math.sin(y * 0.9) * 0.5 + Math.sin(y * 0.23) * 0.5;
      for (let x = 0; x < W; x++) {
        const sy = Math.max(0, Math.floor(2 * waterTop - y));
        const sx = Math.min(W - 1, Math.max(0, Math.round(x + ripple * 6 * (0.3 + depth))));
        const so = (sy * W + sx) * 3;
        const o = (y * W + x) * 3;
        const t = 0.35 + depth * 0.5;
        for (let k = 0; k < 3; k++) img[o + k] = img[so + k] + (tint[k] - img[so + k]) * t;
      }
    }
  }

  // vignette, and a little dither so the gradients do not band
  const rgba = Buffer.alloc(W * H * 4);
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const dx = x / W - 0.5;
      const dy = y / H - 0.5;
      const v = 1 - 0.35 * Math.pow(dx * dx + dy * dy, 1.2) * 2.2;
      const o = (y * W + x) * 3;
      const p = (y * W + x) * 4;
      const d = random() - 0.5;
      for (let k = 0; k < 3; k++)
        rgba[p + k] = Math.max(0, Math.min(255, Math.round(img[o + k] * v + d)));
      rgba[p + 3] = 255;
    }
  }
  return rgba;
}

// ---- logo ----

function crc32(buf) {
  let c;
  let crc = 0xffffffff;
  for (let n = 0; n < buf.length; n++) {
    c = (crc ^ buf[n]) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function png(width, height, rgba) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0;
    rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function insidePolygon(px, py, poly) {
  let inside = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const [xi, yi] = poly[i];
    const [xj, yj] = poly[j];
    if (yi > py !== yj > py && px < ((xj - xi) * (py - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

function drawLogo() {
  const S = 256;
  const SS = 4; // supersampling per axis
  // A shield: a flat top, sides that stay wide and then curve in to a point.
  const shield = [];
  const halfWidth = (t) => 96 * (1 - Math.pow(t, 2.2));
  for (let i = 0; i <= 80; i++) {
    const t = i / 80;
    shield.push([128 + halfWidth(t), 24 + 212 * t]);
  }
  for (let i = 80; i >= 0; i--) {
    const t = i / 80;
    shield.push([128 - halfWidth(t), 24 + 212 * t]);
  }
  const inner = shield.map(([x, y]) => [128 + (x - 128) * 0.86, 129 + (y - 129) * 0.86]);
  // The letter Z: top bar, diagonal, bottom bar.
  const zed = [
    [78, 70],
    [178, 70],
    [178, 92],
    [112, 160],
    [178, 160],
    [178, 182],
    [78, 182],
    [78, 160],
    [144, 92],
    [78, 92],
  ];
  const red = hex('#dc2626');
  const orange = hex('#fdba74');
  const dark = hex('#18181b');
  const rgba = Buffer.alloc(S * S * 4);
  for (let y = 0; y < S; y++) {
    for (let x = 0; x < S; x++) {
      let acc = [0, 0, 0];
      let alpha = 0;
      for (let sy = 0; sy < SS; sy++) {
        for (let sx = 0; sx < SS; sx++) {
          const px = x + (sx + 0.5) / SS;
          const py = y + (sy + 0.5) / SS;
          if (!insidePolygon(px, py, shield)) continue;
          let c = mix(red, orange, clamp01(((px - 32) / 192) * 0.7 + ((py - 24) / 212) * 0.3));
          if (insidePolygon(px, py, inner)) c = mix(dark, c, 0.12);
          if (insidePolygon(px, py, zed)) c = mix(red, orange, clamp01((py - 70) / 112));
          acc = [acc[0] + c[0], acc[1] + c[1], acc[2] + c[2]];
          alpha++;
        }
      }
      const o = (y * S + x) * 4;
      if (alpha > 0) {
        rgba[o] = Math.round(acc[0] / alpha);
        rgba[o + 1] = Math.round(acc[1] / alpha);
        rgba[o + 2] = Math.round(acc[2] / alpha);
      }
      rgba[o + 3] = Math.round((alpha / (SS * SS)) * 255);
    }
  }
  return png(S, S, rgba);
}

// ---- write ----

mkdirSync(heroDir, { recursive: true });
scenes.forEach((scene, i) => {
  const data = drawScene(scene, 1000 + i * 7919);
  const file = join(heroDir, `${i + 1}.jpg`);
  const encoded = jpeg.encode({ data, width: W, height: H }, 82).data;
  writeFileSync(file, encoded);
  console.log(`${file}: ${scene.name}, ${encoded.length} bytes`);
});
const logo = drawLogo();
writeFileSync(join(imagesDir, 'zellwyn_new.png'), logo);
console.log(`${join(imagesDir, 'zellwyn_new.png')}: ${logo.length} bytes`);
