// Fails the build unless the output folder (the first argument, else dist/) has exactly the shape the program embeds: the page,
// one script, one style sheet, the eleven photographs and the logo, and a page that
// holds no inline script or style (the content security policy would refuse it).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [relative(dist, path).split('\\').join('/')];
  });
}

const files = walk(dist).sort();
const expected = [
  /^index\.html$/,
  /^assets\/index-[\w-]{8}\.js$/,
  /^assets\/index-[\w-]{8}\.css$/,
  /^assets\/zellwyn_new-[\w-]{8}\.png$/,
  ...Array.from({ length: 11 }, (_, i) => new RegExp(`^assets/${i + 1}-[\\w-]{8}\\.jpg$`)),
];

const problems = [];
for (const pattern of expected) {
  const hits = files.filter((f) => pattern.test(f));
  if (hits.length !== 1)
    problems.push(`expected one file matching ${pattern}, found ${hits.length}`);
}
for (const file of files) {
  if (!expected.some((pattern) => pattern.test(file))) problems.push(`unexpected file ${file}`);
}

const page = readFileSync(join(dist, 'index.html'), 'utf8');
const scripts = [...page.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
if (scripts.length !== 1)
  problems.push(`index.html has ${scripts.length} script elements, expected 1`);
for (const [, attributes, body] of scripts) {
  if (!/\bsrc="\/assets\/index-[\w-]{8}\.js"/.test(attributes))
    problems.push('index.html has a script without the bundle as its source');
  if (body.trim() !== '') problems.push('index.html has an inline script');
}
if (/<style\b/i.test(page)) problems.push('index.html has an inline style element');
if (/\sstyle=/i.test(page)) problems.push('index.html has a style attribute');
if (/\son[a-z]+=/i.test(page)) problems.push('index.html has an inline event handler');
if (!/<link\b[^>]*rel="stylesheet"[^>]*href="\/assets\/index-[\w-]{8}\.css"/.test(page))
  problems.push('index.html does not link the style sheet');

if (problems.length > 0) {
  console.error(`${dist} is not what the program embeds:\n  ${problems.join('\n  ')}`);
  process.exit(1);
}
console.log(`${dist} holds the ${files.length} embedded files`);
