/* Opens simulated card 0 (QORSIM) through the library linked the ordinary
   way, by the archive's name or path alone. */
#include <stdio.h>
#include <string.h>

#include <qub.h>

int main(void) {
  QUBSTRUCT card;
  memset(&card, 0, sizeof card);
  if (qub_open(&card, "DEVNO=0,IOM=TEST,TIMEOUT=5", NULL, 0) != 1) {
    printf("simopen: card 0 did not open\n");
    return 1;
  }
  const int type = card.type;
  printf("simopen: opened %s\n", getCardName(type));
  qub_close(&card);
  return type == 5 ? 0 : 1;
}
