import { NewsCard } from '../components/news/NewsCard';

const CARDS = [1, 2, 3, 4];

export function NewsPage() {
  return (
    <section className="space-y-6">
      <h2 className="text-3xl font-bold tracking-tight">Latest Intel</h2>
      <div className="grid grid-cols-1 gap-6 md:grid-cols-2 lg:grid-cols-3">
        {CARDS.map((number) => (
          <NewsCard key={number} number={number} />
        ))}
      </div>
    </section>
  );
}
