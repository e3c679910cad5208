// A yes/no question to the writer before a destructive or discarding step.
export function confirmAction(message: string): boolean {
  return typeof window.confirm === 'function' ? window.confirm(message) : false;
}
