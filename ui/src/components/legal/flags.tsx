// The two language flags, drawn here so no image leaves the bundle (20 by 10 px).

export function FlagUK() {
  return (
    <svg viewBox="0 0 60 30" width={20} height={10} aria-hidden>
      <clipPath id="flag-uk-clip">
        <path d="M30,15 h30 v15 z v15 h-30 z h-30 v-15 z v-15 h30 z" />
      </clipPath>
      <path d="M0,0 v30 h60 v-30 z" fill="#012169" />
      <path d="M0,0 L60,30 M60,0 L0,30" stroke="#fff" strokeWidth={6} />
      <path
        d="M0,0 L60,30 M60,0 L0,30"
        clipPath="url(#flag-uk-clip)"
        stroke="#C8102E"
        strokeWidth={4}
      />
      <path d="M30,0 v30 M0,15 h60" stroke="#fff" strokeWidth={10} />
      <path d="M30,0 v30 M0,15 h60" stroke="#C8102E" strokeWidth={6} />
    </svg>
  );
}

export function FlagDE() {
  return (
    <svg viewBox="0 0 5 3" width={20} height={10} preserveAspectRatio="none" aria-hidden>
      <rect width={5} height={1} y={0} fill="#000" />
      <rect width={5} height={1} y={1} fill="#DD0000" />
      <rect width={5} height={1} y={2} fill="#FFCE00" />
    </svg>
  );
}
