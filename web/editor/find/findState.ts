// The find bar's state: the query and the index of the current match. Each host counts its own
// matches and passes the count in.
import { useCallback, useMemo, useState } from 'react';

export interface FindIndex {
  next(index: number, count: number): number;
  prev(index: number, count: number): number;
  clamp(index: number, count: number): number;
}

export const findIndex: FindIndex = {
  next: (index, count) => (count <= 0 ? 0 : (index + 1) % count),
  prev: (index, count) => (count <= 0 ? 0 : (index - 1 + count) % count),
  clamp: (index, count) => (count <= 0 ? 0 : Math.min(index, count - 1)),
};

export function useFindState({ resetIndexOnQueryChange = true }: { resetIndexOnQueryChange?: boolean } = {}) {
  const [query, setQueryText] = useState('');
  const [currentIndex, setCurrentIndex] = useState(0);
  const setQuery = useCallback(
    (text: string) => {
      setQueryText(text);
      if (resetIndexOnQueryChange) setCurrentIndex(0);
    },
    [resetIndexOnQueryChange],
  );
  const next = useCallback((count: number) => setCurrentIndex((i) => findIndex.next(i, count)), []);
  const prev = useCallback((count: number) => setCurrentIndex((i) => findIndex.prev(i, count)), []);
  const clampIndex = useCallback((count: number) => setCurrentIndex((i) => findIndex.clamp(i, count)), []);
  const resetIndex = useCallback(() => setCurrentIndex(0), []);
  const clear = useCallback(() => {
    setQueryText('');
    setCurrentIndex(0);
  }, []);
  return useMemo(
    () => ({ query, currentIndex, setQuery, next, prev, clampIndex, resetIndex, clear }),
    [query, currentIndex, setQuery, next, prev, clampIndex, resetIndex, clear],
  );
}
