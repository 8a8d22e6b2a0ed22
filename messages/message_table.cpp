// The message table: every message as stored (final CR LF included), in id
// order. Beside each message whose text leaves its inserts open to reading,
// what its reporter passes for them.
//
// Conventions of the TDI traces (1000-1052, 1057-1059, 1061-1066): %1 is the
// arrow (string 2350 ">>" request passed down, 2351 "<<" request completed,
// 2352 "->" event indicated up, 2353 "<-" event handler returned); "obj" is a
// file object or context address (type 7); "status" is a string 1500-1530
// (type 6); addresses are type 1 and ports type 13; lengths are numbers;
// "recv flags" are a type-10 set with base 2300, "send flags" base 2600,
// "disconnect flags" base 1700.
#include "messages/catalogue_tables.h"

#include "messages/rule_decision_texts.h"

namespace kestrel::evtmsg::detail {

namespace {

constexpr CatalogueEntry kMessages[] = {
    {0, "НУЛЕВОЙ ID события\r\n"},
    {900, "Неверный источник %1 указан для события %2.\r\n"},  // source id, event id
    {901, "Невозможно запротоколировать событие %1 из источника %2 - событие слишком велико.\r\n"},  // event id, source id
    {902, "Неверный тип %1 указан в событии %2 из источника %3. \r\n"},  // type, event id, source id
    {903, "Проверка события, сообщение № %1, номер события %2.\r\n"},  // message id, sequence number
    {904, "Неверный ID события %1 указанный из источника %2, тип %3.\r\n"},  // event id, source id, type
    {1000, "%1 Associate: соединение %2 с адресом %3\r\n"},  // arrow, connection obj, address obj
    {1001, "%1 Associate: соединение %2, статус %3\r\n"},  // arrow, connection obj, status
    {1002, "%1 Disassociate: соединение %2\r\n"},  // arrow, connection obj
    {1003, "%1 Disassociate: соединение %2, статус %3\r\n"},  // arrow, connection obj, status
    {1004, "%1 Connect: соединение %2 к %3:%4, ожидание %5\r\n"},  // arrow, obj, remote address, port, time-out (type 15)
    {1005, "%1 Connect: соединение %2 с %3:%4, статус %5\r\n"},  // arrow, obj, remote address, port, status
    {1006, "%1 Listen: соединение %2, флаги %3\r\n"},  // arrow, obj, flags (type 8)
    {1007, "%1 Listen: соединение %2, подключился %3:%4, статус %5\r\n"},  // arrow, obj, remote address, port, status
    {1008, "%1 Accept: соединение %2\r\n"},  // arrow, obj
    {1009, "%1 Accept: соединение %2, статус %3\r\n"},  // arrow, obj, status
    {1010, "%1 Disconnect: соединение %2, способ %3, ожидание %4\r\n"},  // arrow, obj, disconnect flags, time-out (type 15)
    {1011, "%1 Disconnect: соединение %2, статус %3\r\n"},  // arrow, obj, status
    {1012, "%1 Send: соединение %2, %3 байт, флаги %4\r\n"},  // arrow, obj, length, send flags
    {1013, "%1 Send: соединение %2, отправлено %3 байт, статус %4\r\n"},  // arrow, obj, length, status
    {1014, "%1 Receive: соединение %2, буфер %3 байт, флаги %4\r\n"},  // arrow, obj, length, recv flags
    {1015, "%1 Receive: соединение %2, принято %3 байт, флаги %4, статус %5\r\n"},  // arrow, obj, length, recv flags, status
    {1016, "%1 SendDatagram: адрес %2, %3 байт на %4:%5\r\n"},  // arrow, address obj, length, remote address, port
    {1017, "%1 SendDatagram: адрес %2, отправлено %3 байт, статус %4\r\n"},  // arrow, address obj, length, status
    {1018, "%1 RecvDatagram: адрес %2, буфер %3 байт, флаги %4\r\n"},  // arrow, address obj, length, recv flags
    {1019, "%1 RecvDatagram: адрес %2, принято %3 байт от %4:%5, статус %6\r\n"},  // arrow, address obj, length, remote address, port, status
    {1020, "%1 SetEvHandler: объект %2, событие \"%3\", обработчик %4\r\n"},  // arrow, obj, event kind (string 1000-1009), handler (type 7)
    {1021, "%1 SetEvHandler: объект %2, событие \"%3\", статус %4\r\n"},  // arrow, obj, event kind (string 1000-1009), status
    {1022, "%1 QueryInfo: объект %2, запрос %3\r\n"},  // arrow, obj, query (string 1101-1109, 1200, 1300)
    {1023, "%1 QueryInfo: объект %2, запрос %3, %4 байт, статус %5\r\n"},  // arrow, obj, query, length, status
    {1024, "%1 SetInfo: объект %2, запрос %3\r\n"},  // arrow, obj, query (string 1101-1109, 1200, 1300)
    {1025, "%1 SetInfo: объект %2, запрос %3, статус %4\r\n"},  // arrow, obj, query, status
    {1026, "%1 Action: объект %2, действие %3, %4 байт\r\n"},  // arrow, obj, action code (type 7), length
    {1027, "%1 Action: объект %2, статус %3\r\n"},  // arrow, obj, status
    {1028, "%1 DirectSend: соединение %2, %3 байт, флаги %4\r\n"},  // arrow, obj, length, send flags
    {1029, "%1 DirectSend: соединение %2, отправлено %3 байт, статус %4\r\n"},  // arrow, obj, length, status
    {1030, "%1 DirectSendDg: адрес %2, %3 байт на %4:%5\r\n"},  // arrow, address obj, length, remote address, port
    {1031, "%1 DirectSendDg: адрес %2, отправлено %3 байт, статус %4\r\n"},  // arrow, address obj, length, status
    {1032, "%1 Misc: объект %2, функция %3\r\n"},  // arrow, obj, minor function (type 25)
    {1033, "%1 Misc: объект %2, функция %3, статус %4\r\n"},  // arrow, obj, minor function (type 25), status
    {1034, "%1 Create: %2 %3, объект %4, тип адреса %5, %6:%7\r\n"},  // arrow, protocol (string 1750-1755), object kind (string 1770-1773), obj, address type (string 1600-1622), local address, port
    {1035, "%1 Create: %2 %3, объект %4, статус %5\r\n"},  // arrow, protocol, object kind, obj, status
    {1036, "%1 Cleanup: %2 %3, объект %4\r\n"},  // arrow, protocol, object kind, obj
    {1037, "%1 Cleanup: %2 %3, объект %4, статус %5\r\n"},  // arrow, protocol, object kind, obj, status
    {1038, "%1 Close: %2 %3, объект %4\r\n"},  // arrow, protocol, object kind, obj
    {1039, "%1 Close: %2 %3, объект %4, статус %5\r\n"},  // arrow, protocol, object kind, obj, status
    {1040, "%1 DeviceCtrl: объект %2, код %3 (устройство %4, функция %5, метод %6, доступ %7)\r\n"},  // arrow, obj, code (type 7), device type (string 1801-1845), function (type 12), method (string 1900-1903), access (string 2000-2003)
    {1041, "%1 DeviceCtrl: объект %2, код %3, %4 байт, статус %5\r\n"},  // arrow, obj, code (type 7), length, status
    {1042, "%1 QueryInfoEx: объект %2, сущность %3 (%4), экземпляр %5, класс %6, тип %7, id %8\r\n"},  // arrow, obj, entity (string 2100-2108), entity type (string 2150-2162), instance, class (string 2200-2203), type (string 2220-2223), id (type 7)
    {1043, "%1 QueryInfoEx: объект %2, %3 байт, статус %4\r\n"},  // arrow, obj, length, status
    {1044, "%1 SetInfoEx: объект %2, сущность %3 (%4), экземпляр %5, класс %6, тип %7, id %8\r\n"},  // as 1042
    {1045, "%1 SetInfoEx: объект %2, %3 байт, статус %4\r\n"},  // arrow, obj, length, status
    {1046, "%1 ConnectEvent: адрес %2, запрос от %3:%4, ответ %5\r\n"},  // arrow, address obj, remote address, port, status
    {1047, "%1 DisconEvent: соединение %2, способ %3, статус %4\r\n"},  // arrow, obj, disconnect flags, status
    {1048, "%1 ErrorEvent: объект %2, ошибка %3\r\n"},  // arrow, obj, status
    {1049, "%1 RecvEvent: соединение %2, %3 из %4 байт, флаги %5, взято %6\r\n"},  // arrow, obj, indicated, available, recv flags, taken
    {1050, "%1 RecvDgEvent: адрес %2, %3 байт от %4:%5, флаги %6\r\n"},  // arrow, address obj, length, remote address, port, recv flags
    {1051, "%1 RecvExpEvent: соединение %2, %3 из %4 байт, флаги %5, взято %6\r\n"},  // as 1049
    {1052, "%1 SendPosEvent: соединение %2, можно отправить %3 байт\r\n"},  // arrow, obj, length
    {1053, "%1\r\n"},  // the cookie or header line
    {1054, "Ошибка - %1\r\n"},  // the error text
    {1055, "Удален  %1\r\nиз    %2\r\nпоскольку %3\r\n"},  // what was removed, the page URL, why
    {1056, "Предупреждение - %1\r\n"},  // the warning text (System log, "HTTP Filter", type 3)
    {1057, "%1 ChdRecvEvent: соединение %2, %3 байт, смещение %4, флаги %5\r\n"},  // arrow, obj, length, offset, recv flags
    {1058, "%1 ChdRecvDgEv: адрес %2, %3 байт от %4:%5, флаги %6\r\n"},  // arrow, address obj, length, remote address, port, recv flags
    {1059, "%1 ChdRecvExpEv: соединение %2, %3 байт, смещение %4, флаги %5\r\n"},  // as 1057
    {1060, "%1\r\n"},  // the URL
    {1061, "%1 Фильтр подключения %2: %3:%4 - %5:%6, решение %7\r\n"},  // arrow, protocol (string 1750-1755), local address, port, remote address, port, verdict (string 2500-2502)
    {1062, "%1 Фильтр датаграммы %2: %3:%4 - %5:%6, решение %7\r\n"},  // as 1061, verdict string 2503-2504
    {1063, "%1 %2: IRP %3, буфер %4, %5 байт\r\n"},  // arrow, chained part (string 2400-2402), request (type 7), buffer (type 7), length
    {1064, "%1 Запрос отменён: объект %2, IRP %3\r\n"},  // arrow, obj, request (type 7)
    {1065, "%1 Запрос к неизвестному объекту %2, функция %3\r\n"},  // arrow, obj, major function (type 25)
    {1066, "%1 Объект %2: адрес типа %3 не разобран\r\n"},  // arrow, obj, address type (string 1600-1622)
    {1067, "VexDrv запущен, версия %1\r\n"},  // version text
    {1068, "VexDrv подключён к %1\r\n"},  // transport device name
    {1069, "VexDrv не смог подключиться к %1: %2\r\n"},  // transport device name, error (type 14)
    {1070, "VexDrv: загружен фильтр %1\r\n"},  // filter name
    {1071, "VexDrv: фильтр %1 не загружен: %2\r\n"},  // filter name, error (type 14)
    {1072, "VexDrv: фильтр %1 выгружен\r\n"},  // filter name
    {1073, "VexDrv: нехватка памяти в %1\r\n"},  // where
    {1074, "VexDrv: в таблице имён узлов %1 записей\r\n"},  // count
    {1075, "VexDrv остановлен\r\n"},
    {1100, "Брандмауэр загружает правила\r\n"},
    {1101, "Брандмауэр включен.  Он обработал в сумме %1 правил\r\n"},  // rule count
    {1102, "Ошибка загрузки правил брандмауэра: %1\r\n"},  // reason (string 2700-2702)
    {1103, "Загружено %1 %2\r\n"},  // count, what (string 2703-2707, 2711)
    {1104, "Объект \"%1\": %2\r\n"},  // object name, problem (string 2710)
    {1105, "Правило \"%1\" ссылается на отсутствующий объект \"%2\"\r\n"},  // rule name, object name
    {1106, "Правило \"%1\" отключено\r\n"},  // rule name
    {1107, "Правило \"%1\" не действует в это время\r\n"},  // rule name
    {1108, "Правило \"%1\" сработало %2 %3, порог записи %4\r\n"},  // rule name, count, "раз" (string 2708), threshold
    {1109, "Группа адресов \"%1\" содержит саму себя\r\n"},  // group name
    {1110, "Счётчики брандмауэра сброшены\r\n"},
    {1111, "Брандмауэр перечитывает правила\r\n"},
    {1112, "Начат сеанс пользователя\r\n"},
    {1113, "Сеанс пользователя завершён\r\n"},
    {1114, "Проверка правил для \"%1\": решение %2, правило %3\r\n"},  // process name, verdict number, rule position
    {1115, "Ассистент недоступен, действие по умолчанию - %1\r\n"},  // string 2714 or 2715
    {1116, "%1 %2 - \"%3\"\r\n"},  // string 2712 or 2713, string 2714 or 2715, process name
    {1117, "%1 \"%2\"\r\n"},  // string 2716, rule name
    {1118, "Сработало неявное правило блокировки для \"%1\"\r\n"},  // process name
    {1119, "Вопрос пользователю %1 остался без ответа\r\n"},  // alert id
    {1120, DecisionTextOf(1120)},
    {1121, DecisionTextOf(1121)},
    {1122, DecisionTextOf(1122)},
    {1123, DecisionTextOf(1123)},
    {1124, DecisionTextOf(1124)},
    {1125, DecisionTextOf(1125)},
    {1126, DecisionTextOf(1126)},
    {1127, DecisionTextOf(1127)},
    {1128, DecisionTextOf(1128)},
    {1129, DecisionTextOf(1129)},
    {1130, DecisionTextOf(1130)},
    {1131, DecisionTextOf(1131)},
    {1132, DecisionTextOf(1132)},
    {1133, DecisionTextOf(1133)},
    {1134, DecisionTextOf(1134)},
    {1135, DecisionTextOf(1135)},
    {1136, DecisionTextOf(1136)},
    {1137, DecisionTextOf(1137)},
    {1138, DecisionTextOf(1138)},
    {1139, DecisionTextOf(1139)},
    {1140, DecisionTextOf(1140)},
    {1141, DecisionTextOf(1141)},
    {1142, DecisionTextOf(1142)},
    {1143, DecisionTextOf(1143)},
    {1144, "Брандмауэр не включен\r\n"},
    {1145, "Режим интерактивного обучения включен\r\n"},
    {1146, "Режим интерактивного обучения отключен\r\n"},
    {1147, DecisionTextOf(1147)},
    {1148, DecisionTextOf(1148)},
    {1149, DecisionTextOf(1149)},
    {1150, DecisionTextOf(1150)},
    {1151, DecisionTextOf(1151)},
    {1152, DecisionTextOf(1152)},
    {1153, "Входящие подключения TCP: разрешено %1, отклонено %2\r\n"},  // allowed, rejected
    {1154, "Исходящие подключения TCP: разрешено %1, отклонено %2\r\n"},  // allowed, rejected
    {1155, "Входящие датаграммы UDP: разрешено %1, отклонено %2\r\n"},  // allowed, rejected
    {1156, "Исходящие датаграммы UDP: разрешено %1, отклонено %2\r\n"},  // allowed, rejected
    {1157, "Запросы ICMP: разрешено %1, отклонено %2\r\n"},  // allowed, rejected
    {1158, "Итог (%1): разрешено %2, отклонено %3\r\n"},  // string 2709, allowed, rejected
    {1159, "Правило \"%1\": неверное время действия\r\n"},  // rule name
    {1160, "Правило \"%1\": срок действия истёк\r\n"},  // rule name
    {1161, "Правило \"%1\": неизвестный протокол %2\r\n"},  // rule name, value
    {1162, "Правило \"%1\": неизвестное направление %2\r\n"},  // rule name, value
    {1163, "Правило \"%1\": неизвестное действие %2\r\n"},  // rule name, value
    {1164, "Служба \"%1\": пустой список портов\r\n"},  // service object name
    {1165, "Приложение \"%1\": пустой список путей\r\n"},  // application object name
    {1166, "Вопрос пользователю %1: процесс \"%2\"\r\n"},  // alert id, process name
    {1167, "Ответ на вопрос %1: %2\r\n"},  // alert id, string 2714 or 2715
    {1168, "Вопрос %1 снят, действие по умолчанию - %2\r\n"},  // alert id, string 2714 or 2715
    {1169, "Сообщение для панели: %1\r\n"},  // the dashboard text
    {1170, "Не хватает памяти для вопроса пользователю\r\n"},
    {1171, "Правила брандмауэра не найдены, действует неявное правило блокировки\r\n"},
    {1172, "Брандмауэр остановлен\r\n"},
    {1200, "Получен повреждённый входящий пакет\r\n"},
    {1201, "Фильтрация NDIS включена\r\n"},
    {1202, "Входящие фрагменты IP блокируются.\r\n"},
    {1203, "Заблокирован входящий фрагмент IP (%1) от %2 к %3\r\n"},  // protocol name, source, destination
    {1204, "Входящие пакеты IGMP блокируются.\r\n"},
    {1205, "Заблокирован входящий пакет IGMP от %1 к %2\r\n"},  // source, destination
    {1300, "VexServ запущен как служба Windows NT.\r\n"},
    {1301, "VexServ запущен как служба Windows95/98.\r\n"},
    {1302, "%1\r\n"},  // the alert threads' decision line
    {1303, "VexServ: поток событий не запущен: %1\r\n"},  // error (type 14)
    {1304, "VexServ: потоки ассистентов не запущены\r\n"},
    {1305, "VexServ: драйвер ядра недоступен: %1\r\n"},  // error (type 14)
    {1306, "VexServ приостановлен\r\n"},
    {1307, "VexServ продолжает работу\r\n"},
    {1308, "VexServ: получен запрос на остановку от %1\r\n"},  // who asked
    {1309, "Ассистент %1: решение пользователя - %2\r\n"},  // assistant thread name, decision text
    {1310, "Ассистент %1: вопрос %2 возвращён с ответом по умолчанию\r\n"},  // assistant thread name, alert id
    {1311, "Ассистент %1 завершился с ошибкой: %2\r\n"},  // assistant thread name, error (type 14)
    {1312, "Импорт файла конфигурации \"%1\" начат\r\n"},  // file name
    {1313, "Импорт файла конфигурации \"%1\" завершён: ключей %2, значений %3\r\n"},  // file name, keys, values
    {1314, "Импорт файла конфигурации \"%1\" не выполнен: строка %2: %3\r\n"},  // file name, line number, reason
    {1315, "Файл конфигурации \"%1\" не найден\r\n"},  // file name
    {1316, "Файл конфигурации \"%1\" имеет неверный формат\r\n"},  // file name
    {1317, "Удалённое обновление конфигурации с %1 начато\r\n"},  // server
    {1318, "Удалённое обновление конфигурации завершено: файлов %1\r\n"},  // file count
    {1319, "Удалённое обновление конфигурации не выполнено: %1\r\n"},  // reason
    {1320, "Передача \"%1\" с %2 начата\r\n"},  // file name, server
    {1321, "Передача \"%1\": получено %2 байт за %3\r\n"},  // file name, bytes, duration (type 29)
    {1322, "Передача \"%1\" прервана: %2\r\n"},  // file name, reason
    {1323, "Передача \"%1\": сервер %2 ответил %3\r\n"},  // file name, server, reply status
    {1324, "Удалённое обновление: на %1 нет новой конфигурации\r\n"},  // server
    {1325, "Удалённое обновление: файл \"%1\" повреждён\r\n"},  // file name
    {1326, "Новая конфигурация применена, фильтры перечитали настройки\r\n"},
    {1327, "Журналы очищены при выходе пользователя %1\r\n"},  // user name
    {1328, "Начат сеанс пользователя %1\r\n"},  // user name
    {1329, "VexServ остановлен как служба Windows 95/98.\r\n"},
    {1330, "VexServ остановлен как служба Windows NT.\r\n"},
    {1400, "Служба VexServ установлена\r\n"},
    {1401, "Служба VexServ удалена\r\n"},
    {1402, "Служба VexServ не установлена: %1\r\n"},  // error (type 14)
    {1403, "Служба VexServ не удалена: %1\r\n"},  // error (type 14)
    {10000, "Подключение:  %1: %2  %3  %4: %5,  %6 байт отправлено,  %7 байт принято,  %8 времени (примерно)\r\n"},  // remote address, remote port, direction word, local address, local port, sent, received, duration (type 29)
};

static_assert(StrictlyIncreasing(kMessages), "message ids must be unique and in order");

}  // namespace

std::span<const CatalogueEntry> MessageTable() { return kMessages; }

}  // namespace kestrel::evtmsg::detail
