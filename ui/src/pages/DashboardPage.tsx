import { Play } from 'lucide-react';
import { Link } from 'react-router';
import { heroImages } from '../assets/images/hero';
import { HeroSlideshow } from '../components/dashboard/HeroSlideshow';
import { StatCard, type StatCardProps } from '../components/dashboard/StatCard';

// Placeholders: nothing feeds these figures.
const STATS: StatCardProps[] = [
  { label: 'Server Status', value: 'Online', status: 'success' },
  { label: 'Spieler', value: '1,240' },
  { label: 'Version', value: 'v1.4.2' },
];

export function DashboardPage() {
  return (
    <section className="space-y-6">
      {/* Each layer rounds its own corners (rounded-[inherit]) in place of a rounded clip of
          the box: under software rendering the compositor's rounded clip over the fading
          photographs cost about five times the fade itself. */}
      <div className="relative flex min-h-[500px] items-center rounded-3xl">
        <HeroSlideshow images={heroImages} />
        <div className="absolute inset-0 rounded-[inherit] bg-linear-to-r from-black/80 via-black/50 to-transparent" />
        <div className="relative z-10 max-w-2xl space-y-6 p-12">
          <span className="inline-block rounded-full border border-green-500/30 bg-green-500/20 px-3 py-1 text-xs font-bold tracking-wider text-green-400 uppercase">
            Version 2.0 jetzt verfügbar!
          </span>
          <h2 className="bg-linear-to-r from-red-600 to-orange-500 bg-clip-text text-5xl font-black tracking-tight text-transparent md:text-7xl">
            Zellwyn
          </h2>
          <p className="text-xl text-zinc-300">Vevev Edad Modded Roleplay</p>
          <div className="flex gap-4">
            <Link
              to="/play"
              className="flex items-center gap-2 rounded-xl bg-red-600 px-8 py-4 font-bold text-white shadow-lg shadow-red-900/30 transition-colors hover:bg-red-700"
            >
              <Play className="h-5 w-5 fill-current" />
              SPIEL STARTEN
            </Link>
            {/* Translucent without a blur: a blur over the cross-fading photographs was
                computed again for every frame of each fade. */}
            <Link
              to="/settings"
              className="flex items-center rounded-xl bg-white/10 px-8 py-4 font-bold text-white transition-colors hover:bg-white/20"
            >
              Optionen
            </Link>
          </div>
        </div>
      </div>

      <div className="grid grid-cols-1 gap-6 md:grid-cols-3">
        {STATS.map((stat) => (
          <StatCard key={stat.label} {...stat} />
        ))}
      </div>
    </section>
  );
}
