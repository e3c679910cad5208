import { describe, expect, it } from 'vitest';

describe('front-end test set-up', () => {
  it('runs in a DOM environment', () => {
    document.body.innerHTML = '<div id="root"></div>';
    expect(document.getElementById('root')).not.toBeNull();
  });
});
